// The head of an RTF file from another program, carried through an edit: page settings,
// default tab width, default languages, widow control, the document's information and the
// font and colour tables as the file has them. The editor shows none of it; the foreign
// reader gathers it once into the document's `rtfHead` attribute and `toRTF` writes it back
// unchanged, so a word processor reads the same page, information and fonts after an edit.
import type { EditorNode } from "../records";
import { PARAGRAPH_WORDS, RUN_WORDS, UNDERLINE_KINDS } from "./carried";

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
}

/** An entry of the information group: a text, a time of its parts, or a number. */
export type HeadInformation =
  | { name: string; text: string }
  | { name: string; time: Array<[string, number]> }
  | { name: string; value: number };

/** A style of the style sheet: its words in the file's order (formatting, then what it is based on, follows…) and its name. */
export interface HeadStyle {
  index: number;
  kind: "paragraph" | "character";
  words: Array<[string, number | null]>;
  name: string;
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
  defaultFont: number | null;
  /** The style sheet in its order; absent or empty when the file has none. */
  styles?: HeadStyle[];
}

const MAX = 2147483647;
const NATURAL = { min: 0, max: MAX } as const;
const POSITIVE = { min: 1, max: MAX } as const;
const LANGUAGE = { min: 0, max: 0xffff } as const;
type Range = { readonly min: number; readonly max: number } | "none";

/** The document's own words carried from the head, with the values each is carried at. */
export const HEAD_DOCUMENT_WORDS: ReadonlyMap<string, Range> = new Map<string, Range>([
  ["paperw", POSITIVE],
  ["paperh", POSITIVE],
  ["margl", NATURAL],
  ["margr", NATURAL],
  ["margt", NATURAL],
  ["margb", NATURAL],
  ["gutter", NATURAL],
  ["landscape", "none"],
  ["deftab", POSITIVE],
  ["deflang", LANGUAGE],
  ["deflangfe", LANGUAGE],
  ["adeflang", LANGUAGE],
  ["adeflangfe", LANGUAGE],
  ["widowctrl", "none"],
  ["hyphauto", { min: 0, max: 1 }],
  // Footnote and endnote settings and page borders, which a word processor lists among the document's.
  ...["ftnbj", "ftnrstcont", "ftnnar", "aenddoc", "aftnrstcont", "aftnnrlc", "pgbrdrhead", "pgbrdrfoot"].map((word): [string, Range] => [word, "none"]),
  ["fet", { min: 0, max: 2 }],
  ["ftnstart", POSITIVE],
  ["aftnstart", POSITIVE],
]);

/** The first section's page words carried from the head. */
export const HEAD_SECTION_WORDS: ReadonlyMap<string, Range> = new Map<string, Range>([
  ["pgwsxn", POSITIVE],
  ["pghsxn", POSITIVE],
  ["marglsxn", NATURAL],
  ["margrsxn", NATURAL],
  ["margtsxn", NATURAL],
  ["margbsxn", NATURAL],
  ["guttersxn", NATURAL],
  ["lndscpsxn", "none"],
  ["headery", NATURAL],
  ["footery", NATURAL],
  ["colsx", NATURAL],
  ["linex", NATURAL],
  ["sectunlocked", { min: 0, max: 1 }],
  ...["sbknone", "pgndec", "sftnnar", "saftnnrlc", "sectdefaultcl"].map((word): [string, Range] => [word, "none"]),
]);

/** Information entries kept as text. */
export const HEAD_TEXTS: ReadonlySet<string> = new Set([
  "title", "subject", "author", "manager", "company", "operator", "category", "keywords", "comment", "doccomm", "hlinkbase",
]);
/** Information entries kept as times, and the words a time is made of. */
export const HEAD_TIMES: ReadonlySet<string> = new Set(["creatim", "revtim", "printim", "buptim"]);
export const TIME_WORDS: ReadonlySet<string> = new Set(["yr", "mo", "dy", "hr", "min", "sec"]);
/** Information entries kept as numbers: the revision count and the minutes of editing. */
export const HEAD_NUMBERS: ReadonlySet<string> = new Set(["version", "edmins"]);

const TOGGLE = { min: 0, max: 1 } as const;
const ANY = { min: -MAX - 1, max: MAX } as const;
/** A carried word's values as a style takes them: none, a switch (which may stand bare), or a range. */
const carriedRange = (range: { min: number; max: number } | null): Range | "toggle" =>
  range === null ? "none" : range.min === 0 && range.max === 1 ? "toggle" : range;
/**
 * The words a carried style may hold, with their values: the formatting the editor holds on a
 * paragraph and a run, at the values it holds, and what names the style's place in the sheet.
 * A style with any other word refuses the file. (`b`, `i`, `ul` and `strike` also stand alone.)
 */
export const STYLE_WORDS: ReadonlyMap<string, Range | "toggle"> = new Map<string, Range | "toggle">([
  ...["ql", "qc", "qr", "qj", "ltrpar", "ulnone"].map((word): [string, Range] => [word, "none"]),
  ...["fi", "li", "lin", "sl"].map((word): [string, Range] => [word, ANY]),
  ["sa", NATURAL],
  ["slmult", TOGGLE],
  ...["b", "i", "ul", "strike"].map((word): [string, "toggle"] => [word, "toggle"]),
  ["f", NATURAL],
  ["fs", POSITIVE],
  ["cf", NATURAL],
  ...["sbasedon", "snext", "slink", "spriority"].map((word): [string, Range] => [word, NATURAL]),
  ...["additive", "sautoupd", "shidden", "ssemihidden", "sqformat", "sunhideused", "slocked"].map((word): [string, Range] => [word, "none"]),
  // What paragraphs and runs carry through edits (carried.ts), at the values they carry it.
  ...[...RUN_WORDS, ...PARAGRAPH_WORDS].map(([word, range]): [string, Range | "toggle"] => [word, carriedRange(range)]),
  ...[...UNDERLINE_KINDS, "striked"].map((word): [string, "toggle"] => [word, "toggle"]),
  ["ulc", NATURAL],
]);

export const FONT_FAMILIES: ReadonlySet<string> = new Set(["nil", "roman", "swiss", "modern", "script", "decor", "tech", "bidi"]);

const takes = (range: Range | "toggle" | undefined, param: number | null): boolean =>
  range !== undefined &&
  (range === "toggle"
    ? param === null || param === 0 || param === 1
    : range === "none"
      ? param === null
      : param !== null && param >= range.min && param <= range.max);

/** An empty head, to be filled while the file is read. */
export const emptyHead = (): RtfHead => ({ document: [], section: [], information: [], fonts: [], colours: [], defaultFont: null, styles: [] });

/** Whether a style may hold `word` at `param`. */
export const styleTakes = (word: string, param: number | null): boolean => takes(STYLE_WORDS.get(word), param);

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
    head.fonts.some(
      (font) =>
        (font.family !== null && font.family !== "nil") ||
        font.pitch !== null ||
        (font.charset !== null && font.charset !== 0) ||
        font.codePage !== null ||
        font.panose !== null ||
        font.alternative !== null,
    )
  );
}

const isInteger = (value: unknown, min: number, max: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= min && value <= max;
const isWords = (value: unknown, words: ReadonlyMap<string, Range | "toggle">): value is Array<[string, number | null]> =>
  Array.isArray(value) &&
  value.every(
    (pair) =>
      Array.isArray(pair) && pair.length === 2 && typeof pair[0] === "string" && (pair[1] === null || typeof pair[1] === "number") &&
      takes(words.get(pair[0]), pair[1]),
  );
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
    isOptional(font.alternative, (name) => typeof name === "string")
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
    (style.kind === "paragraph" || style.kind === "character") &&
    typeof style.name === "string" &&
    isWords(style.words, STYLE_WORDS)
  );
}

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
    !isWords(value.document, HEAD_DOCUMENT_WORDS) ||
    !isWords(value.section, HEAD_SECTION_WORDS) ||
    !Array.isArray(value.information) ||
    !value.information.every(isInformation) ||
    !Array.isArray(fonts) ||
    !fonts.every(isFont) ||
    new Set(fonts.map((font) => (font as HeadFont).index)).size !== fonts.length ||
    !Array.isArray(value.colours) ||
    !value.colours.every(isColour) ||
    !isOptional(value.defaultFont, (index) => isInteger(index, 0, MAX)) ||
    (value.styles !== undefined && !(Array.isArray(value.styles) && value.styles.every(isStyle)))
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

/** The document's words of a head, then its section's after \\sectd. */
export function settingsRtf(head: RtfHead): string {
  return words(head.document) + (head.section.length > 0 ? `\\sectd${words(head.section)}` : "");
}

/** A font table entry as the file had it, under its own index. */
export function fontRtf(font: HeadFont, escape: (text: string) => string): string {
  let out = `{\\f${font.index}\\f${font.family ?? "nil"}`;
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
  if (!head || typeof index !== "number") return null;
  return head.styles?.find((style) => style.kind === "paragraph" && style.index === index) ?? null;
}

/** The words a paragraph style applies: those of the styles it is based on first, each style once. */
export function styleWords(head: RtfHead, style: HeadStyle): Array<[string, number | null]> {
  const chain: HeadStyle[] = [];
  for (let at: HeadStyle | null = style; at && !chain.includes(at); ) {
    chain.unshift(at);
    const based: number | null | undefined = at.words.find(([word]) => word === "sbasedon")?.[1];
    at = based === undefined || based === null || based === at.index ? null : paragraphStyle(head, based);
  }
  return chain.flatMap((link) => link.words);
}

const PLACING = new Set(["sbasedon", "snext", "slink", "spriority", "additive", "sautoupd", "shidden", "ssemihidden", "sqformat", "sunhideused", "slocked"]);

/**
 * The look a paragraph style gives, restated as a word processor writes it on each of its
 * paragraphs. Its carried paragraph words are left to the paragraph, which carries them itself
 * (see styleParagraphWords): tab stops and borders stated twice would add up.
 */
export function styleFormatRtf(head: RtfHead, style: HeadStyle): string {
  return words(styleWords(head, style).filter(([word]) => !PLACING.has(word) && !PARAGRAPH_WORDS.has(word)));
}

/** The carried paragraph words a paragraph style sets, each as RTF ("\\tx720"). */
export function styleParagraphWords(head: RtfHead, style: HeadStyle): string[] {
  return styleWords(head, style)
    .filter(([word]) => PARAGRAPH_WORDS.has(word))
    .map(([word, param]) => `\\${word}${param ?? ""}`);
}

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
