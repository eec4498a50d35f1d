// Run and paragraph features of RTF from word processors that the editor neither shows nor
// changes but carries through edits: languages, kerning, underline kinds and colour, double
// strike (per run), tab stops, borders, shading, keeps, widow control, space before, the right
// indent, hyphenation and line numbering (per paragraph).
// The reader gathers them, the editor holds them as attributes (rtfRun on the text style,
// rtfParagraph on the block), and the writer writes them back. Colour parameters are held as
// colours, not indexes, so that they name the same colour in the written colour table.
// Every value is checked here before it is written: an attribute from a pasted page or a
// private copy can only ever give these words with whole-number parameters.
import { isPlainStyleValue } from "./styleValues";

/** A run's carried features: the word of each family with its parameter (a colour for \ulc, null for automatic; \cf0, an automatic colour written as such). */
export type RunCarry = Readonly<Record<string, number | string | null>>;

/** A block's carried features: its paragraph words in the file's order, and its paragraph mark's run features. */
export interface ParagraphCarry {
  readonly words: ReadonlyArray<readonly [string, number | string | null]>;
  readonly mark: RunCarry | null;
}

const LANGUAGE = { min: 0, max: 65535 };
const NATURAL = { min: 0, max: 2147483647 };
const TOGGLE = { min: 0, max: 1 };
// An indent within a page as large as a word processor allows (22 in), to either side.
const INDENT = { min: -31680, max: 31680 };
type Range = { min: number; max: number };

/** Run words carried, each its own family: the last one written wins. */
export const RUN_WORDS: ReadonlyMap<string, Range> = new Map([
  ["lang", LANGUAGE], ["langfe", LANGUAGE], ["langnp", LANGUAGE], ["langfenp", LANGUAGE], ["alang", LANGUAGE],
  ["noproof", TOGGLE], ["kerning", NATURAL], ["cgrid", TOGGLE],
]);

/** Run words that may stand without a parameter: held as null and written so. */
const BARE_RUN_WORDS: ReadonlySet<string> = new Set(["noproof", "cgrid"]);

/** Underline kinds other than single: one family ("ul"), written in place of \ul while the text is underlined. */
export const UNDERLINE_KINDS: ReadonlySet<string> = new Set([
  "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth", "ulthd", "ulthdash",
  "ulthdashd", "ulthdashdd", "ululdbwave", "ulw", "ulwave", "ulthldash",
]);

/** Paragraph words carried in order, with the values each is kept at (null: no parameter). */
export const PARAGRAPH_WORDS: ReadonlyMap<string, Range | null> = new Map<string, Range | null>([
  // Tab stops: the kind and leader words stand before the \tx (or \tb) they belong to.
  ["tx", NATURAL], ["tb", NATURAL], ["tqr", null], ["tqc", null], ["tqdec", null],
  ["tldot", null], ["tlmdot", null], ["tlhyph", null], ["tlul", null], ["tlth", null], ["tleq", null],
  // Borders: a side, then its kind, width, spacing and colour.
  ["brdrt", null], ["brdrb", null], ["brdrl", null], ["brdrr", null], ["box", null],
  ...[
    "brdrs", "brdrth", "brdrsh", "brdrdb", "brdrdot", "brdrdash", "brdrhair", "brdrdashsm", "brdrdashd", "brdrdashdd",
    "brdrdashdotstr", "brdrtriple", "brdrtnthsg", "brdrthtnsg", "brdrtnthtnsg", "brdrtnthmg", "brdrthtnmg", "brdrtnthtnmg",
    "brdrtnthlg", "brdrthtnlg", "brdrtnthtnlg", "brdrwavy", "brdrwavydb", "brdremboss", "brdrengrave", "brdrinset",
    "brdroutset", "brdrnone",
  ].map((word): [string, null] => [word, null]),
  ["brdrw", { min: 0, max: 255 }], ["brsp", NATURAL], ["brdrcf", NATURAL],
  // Shading: a background colour, a pattern colour, a percentage and a pattern.
  ["cbpat", NATURAL], ["cfpat", NATURAL], ["shading", { min: 0, max: 10000 }],
  ...["bghoriz", "bgvert", "bgfdiag", "bgbdiag", "bgcross", "bgdcross", "bgdkhoriz", "bgdkvert", "bgdkfdiag", "bgdkbdiag", "bgdkcross", "bgdkdcross"].map(
    (word): [string, null] => [word, null],
  ),
  // Space before and the right indent, which the editor does not show; paragraph hyphenation and line numbering.
  ["sb", NATURAL], ["ri", INDENT], ["rin", INDENT], ["hyphpar", TOGGLE], ["noline", null],
  // Keeps and widow control; a word processor reads even the zero forms as written.
  ["keepn", TOGGLE], ["keep", TOGGLE], ["pagebb", TOGGLE], ["widctlpar", null], ["nowidctlpar", null],
  // A macOS editor's direction taken from the text and its line tightening, on every paragraph it writes.
  ["pardirnatural", null], ["partightenfactor", NATURAL],
  // What Word writes on every paragraph: Asian and number spacing, font alignment, the right
  // indent fitted to the document grid, the table depth (none) and the outline level.
  ["aspalpha", TOGGLE], ["aspnum", TOGGLE], ["adjustright", null], ["itap", { min: 0, max: 0 }], ["outlinelevel", { min: 0, max: 9 }],
  ...["faauto", "fahang", "facenter", "faroman", "favar", "fafixed"].map((word): [string, null] => [word, null]),
]);

/** Words whose parameter is an index into the colour table. */
export const COLOUR_WORDS: ReadonlySet<string> = new Set(["ulc", "brdrcf", "cbpat", "cfpat"]);

const inRange = (value: unknown, range: Range): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= range.min && value <= range.max;
const isColourValue = (value: unknown): value is string | null => value === null || (typeof value === "string" && isPlainStyleValue("colour", value));

/** The run features of a value that holds only carried words at their values; null when none do. */
export function cleanRunCarry(value: unknown): RunCarry | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const clean: Record<string, number | string | null> = {};
  let any = false;
  for (const [word, param] of Object.entries(value as Record<string, unknown>)) {
    const range = RUN_WORDS.get(word);
    const ok =
      (range !== undefined && (inRange(param, range) || (param === null && BARE_RUN_WORDS.has(word)))) ||
      (word === "ulc" && isColourValue(param)) ||
      (word === "ul" && typeof param === "string" && UNDERLINE_KINDS.has(param)) ||
      (word === "striked" && param === 1) ||
      ((word === "cf" || word === "chcbpat") && param === 0);
    if (!ok) continue;
    clean[word] = param as number | string | null;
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
      if (!Array.isArray(item) || item.length !== 2 || typeof item[0] !== "string" || !PARAGRAPH_WORDS.has(item[0])) continue;
      const [word, param] = item as [string, unknown];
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
  if (typeof run?.ulc === "string") colours.push(run.ulc);
  if (typeof paragraph?.mark?.ulc === "string") colours.push(paragraph.mark.ulc);
  for (const [word, param] of paragraph?.words ?? []) if (COLOUR_WORDS.has(word) && typeof param === "string") colours.push(param);
  return colours;
}

/** An index of the written colour table for a colour (0, automatic, for null or one not in it). */
export type ColourIndex = (colour: string | null) => number;

/**
 * The RTF of a run's carried features other than its underline and strike kinds, which go with
 * those marks. An automatic colour written as such (\cf0), or no shading (\chcbpat0), is
 * written again only while the run has no colour, or no background, of its own.
 */
export function runCarryControls(value: unknown, colourIndex: ColourIndex, coloured = false, shaded = false): string {
  const run = cleanRunCarry(value);
  if (!run) return "";
  let out = "";
  for (const [word, param] of Object.entries(run)) {
    if (word === "ul" || word === "striked" || (word === "cf" && coloured) || (word === "chcbpat" && shaded)) continue;
    out += word === "ulc" ? `\\ulc${colourIndex(param as string | null)}` : `\\${word}${param === null ? "" : (param as number)}`;
  }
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
    out += COLOUR_WORDS.has(word) ? `\\${word}${colourIndex(param as string | null)}` : `\\${word}${param === null ? "" : param}`;
  }
  return out;
}

/** The RTF of a block's paragraph mark's carried features, written just before its \par. */
export function paragraphMarkControls(value: unknown, colourIndex: ColourIndex): string {
  return runCarryControls(cleanParagraphCarry(value)?.mark ?? null, colourIndex);
}
