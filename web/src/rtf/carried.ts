// Run and paragraph features of RTF from word processors that the editor neither shows nor
// changes but carries through edits: languages, kerning, underline kinds and colour, double
// strike, the associated fonts of other scripts and the script state they stand in, revision
// save ids (per run), tab stops, borders, shading, keeps, widow control, space before, the
// right indent, hyphenation, line numbering and an outline list that shows nothing (per
// paragraph). The reader gathers them, the editor holds them as attributes (rtfRun on the text
// style, rtfParagraph on the block), and the writer writes them back. Colour parameters are
// held as colours, not indexes, so that they name the same colour in the written colour table.
// Every value is checked here before it is written: an attribute from a pasted page or a
// private copy can only ever give these words with whole-number parameters.
import { isPlainStyleValue } from "./styleValues";
import { carriedGroupOk } from "./rtfTable";
import {
  BARE_RUN_WORDS, COLOUR_WORDS, PARAGRAPH_WORDS, RUN_COLOUR_WORDS, RUN_WORDS, SCOPED_WORDS, SCOPES, UNDERLINE_KINDS,
} from "./rtfWords";

export { COLOUR_WORDS, PARAGRAPH_WORDS, RUN_WORDS, UNDERLINE_KINDS } from "./rtfWords";

/**
 * A run's carried features: the word of each family with its parameter (a colour for \ulc, null
 * for automatic; \cf0, an automatic colour written as such); a scoped word under its script
 * state ("rtlch af"), and the state the text itself stands in ("dbch"); "f" the file's index of
 * the run's font where the name alone would not find it, or null where the file gives the text
 * no font of its own; "fs" null where it gives it no size of its own; "chcbpat" 0 for no
 * shading written as such, null for a background written as shading.
 */
export type RunCarry = Readonly<Record<string, number | string | null>>;

/** A block's carried features: its paragraph words in the file's order (a list's label as its group), and its paragraph mark's run features. */
export interface ParagraphCarry {
  readonly words: ReadonlyArray<readonly [string, number | string | null]>;
  readonly mark: RunCarry | null;
}

const MAX = 2147483647;
type Range = { min: number; max: number };

const inRange = (value: unknown, range: Range): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= range.min && value <= range.max;
const isColourValue = (value: unknown): value is string | null => value === null || (typeof value === "string" && isPlainStyleValue("colour", value));

/** Whether `param` is a value the run word `word` is carried at. */
function runWordTakes(word: string, param: unknown): boolean {
  const range = RUN_WORDS.get(word);
  return range !== undefined && (inRange(param, range) || (param === null && BARE_RUN_WORDS.has(word)));
}

/** Whether the carried run feature `key` may hold `param`. */
function runKeyTakes(key: string, param: unknown): boolean {
  const space = key.indexOf(" ");
  if (space > 0) {
    const word = key.slice(space + 1);
    return SCOPES.has(key.slice(0, space)) && SCOPED_WORDS.has(word) && runWordTakes(word, param);
  }
  if (key === "hich" || key === "dbch" || key === "fs") return param === null;
  if (key === "f") return param === null || inRange(param, { min: 0, max: MAX });
  return (
    runWordTakes(key, param) ||
    (RUN_COLOUR_WORDS.has(key) && isColourValue(param)) ||
    (key === "ul" && typeof param === "string" && UNDERLINE_KINDS.has(param)) ||
    (key === "striked" && param === 1) ||
    ((key === "cf" || key === "chcbpat") && param === 0) ||
    (key === "chcbpat" && param === null)
  );
}

/** The run features of a value that holds only carried words at their values; null when none do. */
export function cleanRunCarry(value: unknown): RunCarry | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const clean: Record<string, number | string | null> = {};
  let any = false;
  for (const [key, param] of Object.entries(value as Record<string, unknown>)) {
    if (!runKeyTakes(key, param)) continue;
    clean[key] = param as number | string | null;
    any = true;
  }
  return any ? clean : null;
}

/** The paragraph features of a value that holds only carried words at their values; null when none do. */
export function cleanParagraphCarry(value: unknown): ParagraphCarry | null {
  if (typeof value !== "object" || value === null) return null;
  const { words, mark } = value as { words?: unknown; mark?: unknown };
  const clean: Array<readonly [string, number | string | null]> = [];
  if (Array.isArray(words)) {
    for (const item of words) {
      if (!Array.isArray(item) || item.length !== 2 || typeof item[0] !== "string") continue;
      const [word, param] = item as [string, unknown];
      // A list's label, as the file has it: one group of the table's words.
      if (word === "listtext") {
        if (typeof param === "string" && param.startsWith("{\\listtext") && carriedGroupOk(param, "ride")) clean.push([word, param]);
        continue;
      }
      if (!PARAGRAPH_WORDS.has(word)) continue;
      const range = PARAGRAPH_WORDS.get(word)!;
      const ok = COLOUR_WORDS.has(word) ? isColourValue(param) : range === null ? param === null : param === null || inRange(param, range);
      if (ok) clean.push([word, param as number | string | null]);
    }
  }
  const cleanMark = cleanRunCarry(mark);
  return clean.length > 0 || cleanMark !== null ? { words: clean, mark: cleanMark } : null;
}

/** Every colour a run's or a block's carried features name, for the written colour table. */
export function carriedColours(runValue: unknown, paragraphValue: unknown): string[] {
  const run = runValue == null ? null : cleanRunCarry(runValue);
  const paragraph = paragraphValue == null ? null : cleanParagraphCarry(paragraphValue);
  const colours: string[] = [];
  for (const carry of [run, paragraph?.mark ?? null]) {
    for (const word of RUN_COLOUR_WORDS) if (typeof carry?.[word] === "string") colours.push(carry[word] as string);
  }
  for (const [word, param] of paragraph?.words ?? []) if (COLOUR_WORDS.has(word) && typeof param === "string") colours.push(param);
  return colours;
}

/** An index of the written colour table for a colour (0, automatic, for null or one not in it). */
export type ColourIndex = (colour: string | null) => number;

/** What a run's carried features say of its font: the file's index of it, null for none of its own, undefined for nothing said. */
export function carriedFont(value: unknown): number | null | undefined {
  const font = cleanRunCarry(value)?.f;
  return font === undefined ? undefined : (font as number | null);
}

/** Whether a run's carried features say its background is written as shading (\\chcbpat), not as a highlight. */
export function backgroundIsShading(value: unknown): boolean {
  return cleanRunCarry(value)?.chcbpat === null;
}

/** Whether a run's carried features say the file gives it no size of its own. */
export function sizeUnstated(value: unknown): boolean {
  return cleanRunCarry(value)?.fs === null;
}

/** The carried features a paragraph's text without a look of its own has from it: no font or size of its own, where the paragraph mark has none. */
export function paragraphTextCarry(paragraphValue: unknown): RunCarry | null {
  const mark = cleanParagraphCarry(paragraphValue)?.mark;
  if (!mark) return null;
  const own: Record<string, null> = {};
  if (mark.f === null) own.f = null;
  if (mark.fs === null) own.fs = null;
  return Object.keys(own).length > 0 ? own : null;
}

const wordRtf = (word: string, param: number | string | null, colourIndex: ColourIndex): string =>
  RUN_COLOUR_WORDS.has(word) ? `\\${word}${colourIndex(param as string | null)}` : `\\${word}${param === null ? "" : (param as number)}`;

/**
 * The RTF of a run's carried features other than its underline and strike kinds, which go with
 * those marks, and its font and size, which go with its text style. The complex-script words
 * come first, inside \rtlch…\ltrch; then the run's own; then the high-ANSI and Asian words, each
 * inside its state; and last the state the text stands in. The associated fonts of Latin text
 * (\af, \hich\af) name `latinFont`, the run's own, where it is given. An automatic colour written as such
 * (\cf0), or no shading (\chcbpat0), is written again only while the run has no colour, or no
 * background, of its own.
 */
export function runCarryControls(value: unknown, colourIndex: ColourIndex, coloured = false, shaded = false, latinFont?: number): string {
  const run = cleanRunCarry(value);
  if (!run) return "";
  let complex = "";
  let own = "";
  let high = "";
  let asian = "";
  for (const [key, param] of Object.entries(run)) {
    if (
      key === "ul" || key === "striked" || key === "f" || key === "fs" || key === "hich" || key === "dbch" ||
      (key === "cf" && coloured) || (key === "chcbpat" && (shaded || param === null))
    ) continue;
    const space = key.indexOf(" ");
    // Latin text's associated font is the run's own font, written as that.
    const value = (key === "af" || key === "hich af") && latinFont !== undefined ? latinFont : param;
    if (space < 0) {
      own += wordRtf(key, value, colourIndex);
      continue;
    }
    const scope = key.slice(0, space);
    const word = wordRtf(key.slice(space + 1), value, colourIndex);
    if (scope === "rtlch") complex += word;
    else if (scope === "hich") high += word;
    else asian += word;
  }
  let out = complex === "" ? own : `\\rtlch${complex}\\ltrch${own}`;
  if (high !== "") out += `\\hich${high}`;
  if (asian !== "") out += `\\dbch${asian}`;
  const state = "hich" in run ? "\\hich" : "dbch" in run ? "\\dbch" : high !== "" || asian !== "" ? "\\loch" : "";
  out += state;
  return out === "" ? "" : out + " ";
}

/** The underline word of a run that is underlined: its kind, else a single underline. */
export function underlineControl(value: unknown): string {
  const kind = cleanRunCarry(value)?.ul;
  return typeof kind === "string" ? `\\${kind} ` : "\\ul ";
}

/** The strike word of a run that is struck through: double or single. */
export function strikeControl(value: unknown): string {
  return cleanRunCarry(value)?.striked === 1 ? "\\striked1 " : "\\strike ";
}

/** The RTF of a block's carried paragraph words, written after its \pard. */
export function paragraphCarryControls(value: unknown, colourIndex: ColourIndex): string {
  const paragraph = cleanParagraphCarry(value);
  if (!paragraph) return "";
  let out = "";
  for (const [word, param] of paragraph.words) {
    if (word === "listtext") out += param as string;
    else out += COLOUR_WORDS.has(word) ? `\\${word}${colourIndex(param as string | null)}` : `\\${word}${param === null ? "" : param}`;
  }
  return out;
}

/** The RTF of a block's paragraph mark's carried features, written just before its \par. */
export function paragraphMarkControls(value: unknown, colourIndex: ColourIndex): string {
  return runCarryControls(cleanParagraphCarry(value)?.mark ?? null, colourIndex);
}
