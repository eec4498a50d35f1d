// The head of an RTF file from another program, carried through an edit: page settings,
// default tab width, default languages, widow control, the document's information and the
// font and colour tables as the file has them, the style sheet, and the destinations word
// processors write into every file and no reader shows as text (page styles, revision ids,
// themes, latent styles…), each carried whole as the file has it. The editor shows none of it;
// the foreign reader gathers it once into the document's `rtfHead` attribute and `toRTF`
// writes it back unchanged, so a word processor reads the same page, information and fonts
// after an edit.
import type { EditorNode } from "../records";
import { carriedGroupOk, standingOf, styleTakes } from "./rtfTable";
import {
  COLOUR_THEMES, FONT_FAMILIES, FONT_THEMES, HEAD_DOCUMENT_WORDS, HEAD_NUMBERS, HEAD_SECTION_WORDS, HEAD_TEXTS, HEAD_TIMES, PARAGRAPH_WORDS, TIME_WORDS,
  type HeadRange,
} from "./rtfWords";

/** A font of the file's font table, with what a word processor reads of it beside its name. */
export interface HeadFont {
  index: number;
  name: string;
  /** The family word without its "f" (roman, swiss…); null when the file names none. */
  family: string | null;
  pitch: number | null;
  charset: number | null;
  codePage: number | null;
  panose: string | null;
  alternative: string | null;
  /** The theme font word that names the entry (\\flominor…); absent for a font of no theme. */
  theme?: string;
  /** Word's \\fbidi beside the family; absent when the file has none. */
  bidi?: boolean;
}

/** An entry of the information group: a text, a time of its parts, or a number. */
export type HeadInformation =
  | { name: string; text: string }
  | { name: string; time: Array<[string, number]> }
  | { name: string; value: number };

/**
 * An entry of the style sheet: its words in the file's order (formatting, then what it is based
 * on, follows…), its name and the entry as the file has it, which is written back. A table
 * style, or another group the sheet carries (Word's latent styles), is carried whole only.
 */
export interface HeadStyle {
  index: number;
  kind: "paragraph" | "character" | "table" | "group";
  words: Array<[string, number | null]>;
  name: string;
  rtf?: string;
  /** The style holds formatting the editor cannot carry: a paragraph that takes it refuses the file. */
  unusable?: boolean;
}

/** A destination of the head carried whole, and where it stands: before the section, after its words, or after the text. */
export interface HeadGroup {
  place: "head" | "section" | "end";
  rtf: string;
}

export interface RtfHead {
  /** Document words with their parameters in the file's order (page, tab width, languages, widow control). */
  document: Array<[string, number | null]>;
  /** The first section's page words, written after \sectd. */
  section: Array<[string, number | null]>;
  information: HeadInformation[];
  fonts: HeadFont[];
  /** The colour table in its order; null for an entry left automatic. */
  colours: Array<[number, number, number] | null>;
  /** The theme colour words of each entry of the colour table, where the file has any (Word's), by the entry's index. */
  colourThemes?: Record<string, Array<[string, number | null]>>;
  defaultFont: number | null;
  /** The style sheet in its order; absent or empty when the file has none. */
  styles?: HeadStyle[];
  /** The destinations carried whole, in the file's order. */
  groups?: HeadGroup[];
  /**
   * The size and font of Word's default text look (\\defchp), which text without a size or font
   * of its own shows; written back as the file leaves them, unstated. Absent without one.
   */
  plainSize?: number;
  plainFont?: number;
}

const MAX = 2147483647;
type Range = HeadRange;

const takes = (range: Range | "toggle" | undefined, param: number | null): boolean =>
  range !== undefined &&
  (range === "toggle"
    ? param === null || param === 0 || param === 1
    : range === "none"
      ? param === null
      : param !== null && param >= range.min && param <= range.max);

/** An empty head, to be filled while the file is read. */
export const emptyHead = (): RtfHead => ({ document: [], section: [], information: [], fonts: [], colours: [], defaultFont: null, styles: [], groups: [] });

/** The theme colour words of the colour table's entry `at`, as RTF; "" for none. */
export const colourThemeRtf = (head: RtfHead | null, at: number): string => (head?.colourThemes?.[at] ?? []).map(([word, param]) => `\\${word}${param ?? ""}`).join("");

/**
 * Whether the head holds anything the editor's own writing would not give: without it the
 * document is written as any other, as before.
 */
export function headMatters(head: RtfHead): boolean {
  return (
    head.document.length > 0 ||
    head.section.length > 0 ||
    head.information.length > 0 ||
    (head.styles?.length ?? 0) > 0 ||
    (head.groups?.length ?? 0) > 0 ||
    head.fonts.some(
      (font) =>
        (font.family !== null && font.family !== "nil") ||
        font.pitch !== null ||
        (font.charset !== null && font.charset !== 0) ||
        font.codePage !== null ||
        font.panose !== null ||
        font.alternative !== null ||
        font.theme !== undefined ||
        font.bidi !== undefined,
    )
  );
}

const isInteger = (value: unknown, min: number, max: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= min && value <= max;
const isWords = (value: unknown, takesWord: (word: string, param: number | null) => boolean): value is Array<[string, number | null]> =>
  Array.isArray(value) &&
  value.every(
    (pair) =>
      Array.isArray(pair) && pair.length === 2 && typeof pair[0] === "string" && (pair[1] === null || typeof pair[1] === "number") &&
      takesWord(pair[0], pair[1]),
  );
const headWord = (words: ReadonlyMap<string, Range>) => (word: string, param: number | null): boolean => takes(words.get(word), param);
const isOptional = (value: unknown, check: (value: unknown) => boolean): boolean => value === null || check(value);
const PANOSE = /^[0-9a-fA-F]{0,40}$/;

function isFont(value: unknown): value is HeadFont {
  if (!value || typeof value !== "object") return false;
  const font = value as Record<string, unknown>;
  return (
    isInteger(font.index, 0, MAX) &&
    typeof font.name === "string" &&
    isOptional(font.family, (family) => typeof family === "string" && FONT_FAMILIES.has(family)) &&
    isOptional(font.pitch, (pitch) => isInteger(pitch, 0, 2)) &&
    isOptional(font.charset, (charset) => isInteger(charset, 0, 255)) &&
    isOptional(font.codePage, (page) => isInteger(page, 1, MAX)) &&
    isOptional(font.panose, (panose) => typeof panose === "string" && PANOSE.test(panose)) &&
    isOptional(font.alternative, (name) => typeof name === "string") &&
    (font.theme === undefined || (typeof font.theme === "string" && FONT_THEMES.has(font.theme))) &&
    (font.bidi === undefined || font.bidi === true)
  );
}

function isInformation(value: unknown): value is HeadInformation {
  if (!value || typeof value !== "object") return false;
  const entry = value as Record<string, unknown>;
  if (typeof entry.name !== "string") return false;
  if (HEAD_TEXTS.has(entry.name)) return typeof entry.text === "string";
  if (HEAD_NUMBERS.has(entry.name)) return isInteger(entry.value, 0, MAX);
  return (
    HEAD_TIMES.has(entry.name) &&
    Array.isArray(entry.time) &&
    entry.time.every((part) => Array.isArray(part) && TIME_WORDS.has(part[0]) && isInteger(part[1], 0, MAX))
  );
}

function isStyle(value: unknown): value is HeadStyle {
  if (!value || typeof value !== "object") return false;
  const style = value as Record<string, unknown>;
  return (
    isInteger(style.index, 0, MAX) &&
    (style.kind === "paragraph" || style.kind === "character" || style.kind === "table" || style.kind === "group") &&
    typeof style.name === "string" &&
    isWords(style.words, styleTakes) &&
    (style.rtf === undefined || carriedGroupOk(style.rtf, style.kind === "group" ? "ride" : "style")) &&
    (style.unusable === undefined || typeof style.unusable === "boolean") &&
    // Only a paragraph or character style is written from its words; the others only as the file has them.
    (style.rtf !== undefined || style.kind === "paragraph" || style.kind === "character")
  );
}

const isGroup = (value: unknown): value is HeadGroup =>
  !!value &&
  typeof value === "object" &&
  ["head", "section", "end"].includes((value as HeadGroup).place) &&
  carriedGroupOk((value as HeadGroup).rtf, "ride");

const isColourThemes = (value: unknown, count: number): boolean =>
  !!value &&
  typeof value === "object" &&
  !Array.isArray(value) &&
  Object.entries(value as Record<string, unknown>).every(
    ([at, words]) =>
      /^\d+$/.test(at) && Number(at) < count &&
      isWords(words, (word, param) => (COLOUR_THEMES.has(word) && param === null) || ((word === "ctint" || word === "cshade") && isInteger(param, 0, 255))),
  );

const isColour = (value: unknown): boolean =>
  value === null || (Array.isArray(value) && value.length === 3 && value.every((part) => isInteger(part, 0, 255)));

/**
 * The head a document carries, or null when it carries none or what it carries is not a head
 * (a draft or a private copy edited by hand): nothing but the table's own words is ever written.
 */
export function headOf(document: EditorNode): RtfHead | null {
  const attrs = document.attrs as Record<string, unknown> | undefined;
  const value = attrs?.rtfHead as Record<string, unknown> | null | undefined;
  if (!value || typeof value !== "object") return null;
  const fonts = value.fonts;
  if (
    !isWords(value.document, headWord(HEAD_DOCUMENT_WORDS)) ||
    !isWords(value.section, headWord(HEAD_SECTION_WORDS)) ||
    !Array.isArray(value.information) ||
    !value.information.every(isInformation) ||
    !Array.isArray(fonts) ||
    !fonts.every(isFont) ||
    new Set(fonts.map((font) => (font as HeadFont).index)).size !== fonts.length ||
    !Array.isArray(value.colours) ||
    !value.colours.every(isColour) ||
    !isOptional(value.defaultFont, (index) => isInteger(index, 0, MAX)) ||
    (value.styles !== undefined && !(Array.isArray(value.styles) && value.styles.every(isStyle))) ||
    (value.groups !== undefined && !(Array.isArray(value.groups) && value.groups.every(isGroup))) ||
    (value.colourThemes !== undefined && !isColourThemes(value.colourThemes, (value.colours as unknown[]).length)) ||
    (value.plainSize !== undefined && !isInteger(value.plainSize, 1, MAX)) ||
    (value.plainFont !== undefined && !isInteger(value.plainFont, 0, MAX))
  ) {
    return null;
  }
  return value as unknown as RtfHead;
}

const words = (pairs: Array<[string, number | null]>): string => pairs.map(([word, param]) => `\\${word}${param ?? ""}`).join("");

/** The information group of a head; "" when it has no entries. */
export function informationRtf(head: RtfHead, escape: (text: string) => string): string {
  if (head.information.length === 0) return "";
  const entries = head.information.map((entry) => {
    if ("text" in entry) return `{\\${entry.name} ${escape(entry.text)}}`;
    if ("time" in entry) return `{\\${entry.name}${words(entry.time)}}`;
    return `{\\${entry.name}${entry.value}}`;
  });
  return `{\\info${entries.join("")}}`;
}

/** The document's words of a head, then its section's after \\sectd and the groups the file had after them. */
export function settingsRtf(head: RtfHead): string {
  const section = head.section.length > 0 || groupsRtf(head, "section") !== "" ? `\\sectd${words(head.section)}${groupsRtf(head, "section")}` : "";
  return words(head.document) + section;
}

/** The destinations a head carries whole at `place`, as the file had them. */
export function groupsRtf(head: RtfHead, place: HeadGroup["place"]): string {
  return (head.groups ?? []).filter((group) => group.place === place).map((group) => group.rtf).join("");
}

/** A font table entry as the file had it, under its own index. */
export function fontRtf(font: HeadFont, escape: (text: string) => string): string {
  // The family words as the file has them: none where it names none.
  let out = `{${font.theme !== undefined ? `\\${font.theme}` : ""}\\f${font.index}${font.bidi ? "\\fbidi " : ""}${font.family !== null ? `\\f${font.family}` : ""}`;
  if (font.pitch !== null) out += `\\fprq${font.pitch}`;
  if (font.charset !== null) out += `\\fcharset${font.charset}`;
  if (font.codePage !== null) out += `\\cpg${font.codePage}`;
  if (font.panose !== null) out += `{\\*\\panose ${font.panose}}`;
  if (font.alternative !== null) out += `{\\*\\falt ${escape(font.alternative.replaceAll(";", ""))}}`;
  // A space ends a control word; after a group it would be the name's first letter.
  return `${out}${out.endsWith("}") ? "" : " "}${escape(font.name.replaceAll(";", ""))};}`;
}

/** The style sheet of a head; "" when it has none. */
export function styleSheetRtf(head: RtfHead, escape: (text: string) => string): string {
  const styles = head.styles ?? [];
  if (styles.length === 0) return "";
  const entries = styles.map((style) => {
    // The entry as the file had it; one from a draft of an earlier version, from its words.
    if (style.rtf !== undefined) return style.rtf;
    const start = style.kind === "paragraph" ? `{\\s${style.index}` : `{\\*\\cs${style.index}`;
    return `${start}${words(style.words)} ${escape(style.name.replaceAll(";", ""))};}`;
  });
  return `{\\stylesheet${entries.join("")}}`;
}

/** What a paragraph style gives, its own words after those of the styles it is based on. */
export interface StyleLook {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  colour: boolean;
  left: boolean;
  firstLine: boolean;
  line: boolean;
}

/** The paragraph style `index` of a head, or null when it has none of that index. */
export function paragraphStyle(head: RtfHead | null, index: unknown): HeadStyle | null {
  const style = sheetStyle(head, index);
  // A style holding what the editor cannot carry is never restated on a paragraph (a draft edited by hand).
  return style && styleUsable(head!, style) ? style : null;
}

/** The paragraph style `index` of the sheet, whether or not a paragraph may take it. */
export function sheetStyle(head: RtfHead | null, index: unknown): HeadStyle | null {
  if (!head || typeof index !== "number") return null;
  return head.styles?.find((entry) => entry.kind === "paragraph" && entry.index === index) ?? null;
}

/** Whether a paragraph may take the style: it and the styles it is based on hold only what the editor carries. */
export function styleUsable(head: RtfHead, style: HeadStyle): boolean {
  for (let at: HeadStyle | null = style, seen = 0; at && seen < 64; seen += 1) {
    if (at.unusable || !at.words.every(([word, param]) => standingOf(word, param) !== "refused")) return false;
    const based: number | null | undefined = at.words.find(([word]) => word === "sbasedon")?.[1];
    at = based === undefined || based === null || based === at.index ? null : sheetStyle(head, based);
  }
  return true;
}

/**
 * A paragraph style and the styles it is based on, the first it is based on first, each style
 * once, up to the default style (\\s0): that one word processors take as the document's
 * defaults, which its paragraphs leave unstated and a save leaves so too.
 */
export function styleChain(head: RtfHead, style: HeadStyle): HeadStyle[] {
  const chain: HeadStyle[] = [];
  for (let at: HeadStyle | null = style; at && at.index !== 0 && !chain.includes(at); ) {
    chain.unshift(at);
    const based: number | null | undefined = at.words.find(([word]) => word === "sbasedon")?.[1];
    at = based === undefined || based === null || based === at.index ? null : sheetStyle(head, based);
  }
  return chain;
}

/** The words a paragraph style applies: those of the styles it is based on first, each style once. */
export function styleWords(head: RtfHead, style: HeadStyle): Array<[string, number | null]> {
  return styleChain(head, style).flatMap((link) => link.words);
}

const PLACING = new Set([
  "s", "sbasedon", "snext", "slink", "spriority", "styrsid", "additive", "sautoupd", "shidden", "ssemihidden", "sqformat", "sunhideused",
  "slocked", "spersonal", "scompose", "sreply",
]);

/**
 * The look a paragraph style gives, restated as a word processor writes it on each of its
 * paragraphs. Its carried paragraph words are left to the paragraph, which carries them itself
 * (see styleParagraphWords): tab stops and borders stated twice would add up.
 */
export function styleFormatRtf(head: RtfHead, style: HeadStyle): string {
  // Each style's words are read in the script state its own definition starts in, left to
  // right and low-ANSI: back to it after each, so that the next style's words, and the
  // paragraph's own font and size after them, are read as they were.
  let out = "";
  for (const link of styleChain(head, style)) {
    const look = link.words.filter(([word]) => !PLACING.has(word) && !PARAGRAPH_WORDS.has(word));
    let rtl = false;
    let script = "loch";
    for (const [word] of look) {
      if (word === "rtlch" || word === "ltrch") rtl = word === "rtlch";
      else if (word === "loch" || word === "hich" || word === "dbch") script = word;
    }
    out += words(look) + (rtl ? "\\ltrch" : "") + (script !== "loch" ? "\\loch" : "");
  }
  return out;
}

/** The carried paragraph words a paragraph style sets, each as RTF ("\\tx720"). */
export function styleParagraphWords(head: RtfHead, style: HeadStyle): string[] {
  const chain = styleChain(head, style);
  // A style's tab stops, borders or shading replace those of the style it is based on; any
  // other feature it states replaces the one it is based on had.
  let words: string[] = [];
  for (const link of chain) {
    const own = link.words.filter(([word]) => PARAGRAPH_WORDS.has(word)).map(([word, param]) => `\\${word}${param ?? ""}`);
    const stated = new Set(own.map(featureOf));
    words = [...words.filter((word) => !stated.has(featureOf(word))), ...own];
  }
  return words;
}

/**
 * The paragraph feature a carried paragraph word states, for what one word replaces: its
 * family for tab stops, borders and shading (one feature made of many words), widow control
 * for either of its words, else the word itself.
 */
export function featureOf(word: string): string {
  const family = ADDING.findIndex((pattern) => pattern.test(word));
  if (family >= 0) return `family ${family}`;
  const name = /^\\([a-z]+)/.exec(word)?.[1] ?? word;
  return name === "nowidctlpar" ? "widctlpar" : name;
}

// Tab stops, borders and shading: each of them is one property made of many words.
const ADDING = [/^\\(?:tx|tb|tq|tl)/, /^\\(?:brdr|box|brsp)/, /^\\(?:cbpat|cfpat|shading|bg)/];

/** Which of the properties a written paragraph may leave unset the style sets. */
export function styleLook(head: RtfHead, style: HeadStyle): StyleLook {
  const look: StyleLook = { bold: false, italic: false, underline: false, strike: false, colour: false, left: false, firstLine: false, line: false };
  for (const [word, param] of styleWords(head, style)) {
    const on = param !== 0;
    if (word === "b") look.bold = on;
    else if (word === "i") look.italic = on;
    else if (word === "ul") look.underline = on;
    else if (word === "ulnone") look.underline = false;
    else if (word === "strike") look.strike = on;
    else if (word === "cf") look.colour = (param ?? 0) !== 0;
    else if (word === "li" || word === "lin") look.left = (param ?? 0) !== 0;
    else if (word === "fi") look.firstLine = (param ?? 0) !== 0;
    else if (word === "sl") look.line = (param ?? 0) !== 0;
  }
  return look;
}
