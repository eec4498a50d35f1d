// The closed table of the RTF the foreign reader knows: every control word, control symbol and
// destination, with the parameter values it is known at, stands as kept (read into the editor
// and written back so that a word processor reads the same), harmless (changes nothing any
// reader shows or stores) or refused. Whatever is not here, or a value outside an entry's
// values, refuses the file: a feature met for the first time is refused, never changed
// silently. Both reader modes use it; one Map lookup per control word.

import { FONT_FAMILIES, HEAD_DOCUMENT_WORDS, HEAD_NUMBERS, HEAD_SECTION_WORDS, HEAD_TEXTS, HEAD_TIMES, TIME_WORDS } from "./rtfHead";

export type Standing = "kept" | "harmless" | "refused";

/** Where an entry stands in a document: how the table's own test places it. */
export type Place = "document" | "font table" | "colour table" | "paragraph" | "text" | "destination" | "information" | "time" | "style";

/**
 * The parameter values an entry stands at: "none" without a parameter, "toggle" absent, 0 or 1,
 * "any" every value or none, a list of the values (null for none), or an inclusive range.
 */
export type Values = "none" | "toggle" | "any" | ReadonlyArray<number | null> | { min: number; max: number };

export interface Entry {
  standing: Standing;
  values: Values;
  place: Place;
  /** Why a harmless entry changes nothing, or what a kept entry is kept as. */
  why: string;
  /** How the word is used where it needs company to stand as it does (the table's own test places it so). */
  example?: string;
}

/** A destination: the word that names the group it begins. */
export interface Destination {
  standing: Standing;
  /**
   * What the reader makes of the group: "skip" reads nothing inside it, "contents" looks every
   * word inside it up again (text in it is not the document's), "fonts" and "colours" read the
   * tables, "text" reads its text as what the document carries (an information entry, a font's
   * panose or substitute), "styles" reads the style sheet.
   */
  reads: "skip" | "contents" | "fonts" | "colours" | "text" | "styles";
  place: Place;
  why: string;
}

const MAX = 2147483647;
const NATURAL = { min: 0, max: MAX };
const POSITIVE = { min: 1, max: MAX };

import { PARAGRAPH_WORDS, RUN_WORDS, UNDERLINE_KINDS } from "./carried";

const kept = (values: Values, place: Place, why: string): Entry => ({ standing: "kept", values, place, why });
const harmless = (values: Values, place: Place, why: string): Entry => ({ standing: "harmless", values, place, why });
const refused = (place: Place, why: string): Entry => ({ standing: "refused", values: "any", place, why });

const REVISION_IDS = "revision save ids: which editing session wrote a piece, nothing a reader shows";
const VIEW = "how the writer's window showed the document, not the document";
const SCRIPT = "selects which script the next associated font words name; the text's own script decides what is shown";
const OFF = "switched off, as the editor's text is";

// Run and paragraph features carried through edits without being shown (carried.ts).
const CARRIED_RUN = "carried with the run through edits, as the file has it";
const CARRIED_PARAGRAPH = "carried with the paragraph through edits (both halves of a split keep it), as the file has it";
const carriedValues = (range: { min: number; max: number } | null): Values =>
  range === null ? "none" : range.min === range.max ? [range.min] : range.min === 0 && range.max === 1 ? "toggle" : range;
const carriedEntries: Array<[string, Entry]> = [
  ...[...RUN_WORDS].map(([word, range]): [string, Entry] => [word, kept(carriedValues(range), "text", CARRIED_RUN)]),
  ...[...UNDERLINE_KINDS].map((word): [string, Entry] => [word, kept("toggle", "text", `an underline kind, ${CARRIED_RUN}`)]),
  ["ulc", kept(NATURAL, "text", `the underline's colour, ${CARRIED_RUN}`)],
  ["striked", kept("toggle", "text", `double strike-through, ${CARRIED_RUN}`)],
  ...[...PARAGRAPH_WORDS].map(([word, range]): [string, Entry] => [word, kept(carriedValues(range), "paragraph", CARRIED_PARAGRAPH)]),
];

const entries: Array<[string, Entry]> = [
  // The document's head.
  ["rtf", kept([1], "document", "the version of RTF the file is written in")],
  ["ansi", kept("none", "document", "the character set the text is decoded in")],
  ["mac", kept("none", "document", "the character set the text is decoded in")],
  ["pc", kept("none", "document", "the character set the text is decoded in")],
  ["pca", kept("none", "document", "the character set the text is decoded in")],
  ["ansicpg", kept(POSITIVE, "document", "the code page the text is decoded in; written back as Unicode")],
  ["deff", kept(NATURAL, "document", "the default font, given to text without a font of its own")],
  ["uc", kept({ min: 0, max: 255 }, "document", "how many fallback characters follow a Unicode character")],
  // The file's head rides along with the document and is written back as it was (rtfHead.ts).
  ...[...HEAD_DOCUMENT_WORDS, ...HEAD_SECTION_WORDS].map(
    ([word, range]): [string, Entry] => [word, kept(range, "document", "carried from the file's head and written back as it was")],
  ),
  ["sectd", kept("none", "document", "the section's defaults, which the written file has")],
  ["ltrsect", kept("none", "document", "a left-to-right section, as the written file's")],
  ["cols", kept([1], "document", "one column, as the written file's")],
  ["viewkind", harmless("any", "document", VIEW)],
  ["viewscale", harmless("any", "document", VIEW)],
  ["viewzk", harmless("any", "document", VIEW)],
  ["vieww", harmless("any", "document", VIEW)],
  ["viewh", harmless("any", "document", VIEW)],
  ["viewbksp", harmless("any", "document", VIEW)],
  ["formshade", harmless("none", "document", "form fields shaded on screen: a view setting")],
  ["nouicompat", harmless("none", "document", "a note that the writer lacks parts of Word's interface; no reader lays text out by it")],
  ["cocoartf", harmless("any", "document", "the version of the macOS text system that wrote the file")],
  ["cocoasubrtf", harmless("any", "document", "the version of the macOS text system that wrote the file")],
  ["cocoatextscaling", harmless("any", "document", "the version of the macOS text system that wrote the file")],
  ["cocoaplatform", harmless("any", "document", "the version of the macOS text system that wrote the file")],
  ["rsidroot", harmless("any", "document", REVISION_IDS)],
  ["insrsid", harmless("any", "text", REVISION_IDS)],
  ["charrsid", harmless("any", "text", REVISION_IDS)],
  ["delrsid", harmless("any", "text", REVISION_IDS)],
  ["pararsid", harmless("any", "paragraph", REVISION_IDS)],
  ["sectrsid", harmless("any", "document", REVISION_IDS)],
  ["rsid", harmless("any", "document", REVISION_IDS)],
  ["bin", refused("text", "binary data")],

  // The font and colour tables.
  ["f", kept(NATURAL, "text", "the run's font, kept as its text style")],
  ["fcharset", kept(NATURAL, "font table", "the character set the font's text is decoded in")],
  ["cpg", kept(POSITIVE, "font table", "the code page the font's text is decoded in")],
  ...[...FONT_FAMILIES].map((family): [string, Entry] => [`f${family}`, kept("none", "font table", "the font's family, carried in the font table")]),
  ["fprq", kept({ min: 0, max: 2 }, "font table", "the font's pitch, carried in the font table")],
  ["red", kept({ min: 0, max: 255 }, "colour table", "a colour of the colour table")],
  ["green", kept({ min: 0, max: 255 }, "colour table", "a colour of the colour table")],
  ["blue", kept({ min: 0, max: 255 }, "colour table", "a colour of the colour table")],

  // The document's information, carried with the head.
  ...[...TIME_WORDS].map((word): [string, Entry] => [word, kept(NATURAL, "time", "a part of an information time, carried")]),
  ...[...HEAD_NUMBERS].map((word): [string, Entry] => [word, kept(NATURAL, "information", "the revision count or editing minutes, carried")]),
  ...["nofpages", "nofwords", "nofchars", "nofcharsws"].map(
    (word): [string, Entry] => [word, harmless("any", "information", "a count of the text that word processors work out again on reading; not written, as an edit makes it wrong")],
  ),
  ["vern", harmless("any", "information", "the version of the program that wrote the file, like the generator")],

  // Paragraphs.
  ["pard", kept("none", "paragraph", "back to the plain paragraph")],
  ["par", kept("none", "paragraph", "ends the paragraph")],
  ["ql", kept("none", "paragraph", "alignment")],
  ["qc", kept("none", "paragraph", "alignment")],
  ["qr", kept("none", "paragraph", "alignment")],
  ["qj", kept("none", "paragraph", "alignment")],
  ["fi", kept("any", "paragraph", "the first-line indent")],
  ["li", kept("any", "paragraph", "the left indent")],
  ["lin", kept("any", "paragraph", "the left indent")],
  ["sa", kept(NATURAL, "paragraph", "space after the paragraph")],
  ["sl", { ...kept("any", "paragraph", "line spacing, kept where it is a multiple of single spacing"), example: "\\sl360\\slmult1 " }],
  ["slmult", kept([0, 1], "paragraph", "whether the line spacing is a multiple")],
  ["sbauto", kept([0], "paragraph", OFF)],
  ["saauto", kept([0], "paragraph", OFF)],
  ["contextualspace", refused("paragraph", "contextual spacing is not written back (a word processor reads even \\contextualspace0 as on)")],
  ["ltrpar", kept("none", "paragraph", "a left-to-right paragraph, as the editor's")],
  ["rtlpar", refused("paragraph", "right-to-left paragraphs are not written back")],
  ["s", kept(NATURAL, "paragraph", "the paragraph's style, carried, and its look shown; without a style sheet only \\s0, the default")],
  ["cs", kept(NATURAL, "style", "a character style of the style sheet, carried; text that takes one is refused")],
  ...["sbasedon", "snext", "slink", "spriority"].map(
    (word): [string, Entry] => [word, kept(NATURAL, "style", "the style's place in the style sheet, carried")],
  ),
  ...["additive", "sautoupd", "shidden", "ssemihidden", "sqformat", "sunhideused", "slocked"].map(
    (word): [string, Entry] => [word, kept("none", "style", "how a word processor offers the style, carried")],
  ),
  ["ls", refused("paragraph", "lists are not written back (a word processor stores even \\ls0 as a list setting)")],
  ["page", refused("text", "page breaks are not written back")],
  ["sect", refused("text", "section breaks are not written back")],
  ["column", refused("text", "column breaks are not written back")],
  ["ilvl", refused("paragraph", "lists are not written back")],

  // Runs of text.
  ["plain", kept("none", "text", "back to plain text")],
  ["b", kept("toggle", "text", "bold")],
  ["i", kept("toggle", "text", "italic")],
  ["ul", kept("toggle", "text", "single underline")],
  ["ulnone", kept("none", "text", "no underline")],
  ["strike", kept("toggle", "text", "strike-through")],
  ["fs", kept(POSITIVE, "text", "the size in half points, kept as the text style")],
  ["cf", kept(NATURAL, "text", "the text colour, kept as the text style; \\cf0, automatic written as such, carried with the run")],
  ["highlight", kept(NATURAL, "text", "the background colour, kept as the text style")],
  ["cb", kept(NATURAL, "text", "the background colour, kept as the text style")],
  ["chcbpat", kept(NATURAL, "text", "the background colour, kept as the text style; \\chcbpat0, no shading written as such, carried with the run")],
  ["super", kept([0], "text", OFF)],
  ["sub", kept([0], "text", OFF)],
  ["nosupersub", kept("none", "text", "text on the line")],
  ["up", kept([0], "text", OFF)],
  ["dn", kept([0], "text", OFF)],
  ...["v", "caps", "scaps", "outl", "shad", "embo", "impr"].map((word): [string, Entry] => [word, kept([0], "text", OFF)]),
  ["expnd", kept([0], "text", "no letter spacing")],
  ["expndtw", kept([0], "text", "no letter spacing")],
  ["charscalex", kept([100], "text", "letters at their own width")],
  ["loch", harmless("none", "text", SCRIPT)],
  ["hich", harmless("none", "text", SCRIPT)],
  ["dbch", harmless("none", "text", SCRIPT)],
  ["ltrch", harmless("none", "text", "left-to-right text, as the editor's")],
  ["rtlch", { ...harmless("none", "text", "marks the text right to left; right-to-left text itself refuses the file"), example: "\\rtlch\\ltrch " }],
  ["af", refused("text", "the font of Asian and complex-script text is not written back")],
  ["afs", refused("text", "the size of Asian and complex-script text is not written back")],
  ["u", kept({ min: -32768, max: 65535 }, "text", "a Unicode character")],
  ["line", kept("none", "text", "a line break")],
  ["tab", kept("none", "text", "a tab, text like any other")],
  ["emdash", kept("none", "text", "a character")],
  ["endash", kept("none", "text", "a character")],
  ["emspace", kept("none", "text", "a character")],
  ["enspace", kept("none", "text", "a character")],
  ["qmspace", kept("none", "text", "a character")],
  ["bullet", kept("none", "text", "a character")],
  ["lquote", kept("none", "text", "a character")],
  ["rquote", kept("none", "text", "a character")],
  ["ldblquote", kept("none", "text", "a character")],
  ["rdblquote", kept("none", "text", "a character")],
  ...carriedEntries,
];

/** The table's words as listed, for the check that no word stands twice (a Map would keep the last silently). */
export const RTF_WORD_ENTRIES: ReadonlyArray<readonly [string, Entry]> = entries;

/** Every control word the reader knows. */
export const RTF_WORDS: ReadonlyMap<string, Entry> = new Map(entries);

/** Control symbols (a backslash and one character that is not a letter) the reader keeps as text or as a paragraph end. */
export const RTF_SYMBOLS: ReadonlyMap<string, Entry> = new Map([
  ["\\", kept("none", "text", "a backslash")],
  ["{", kept("none", "text", "a brace")],
  ["}", kept("none", "text", "a brace")],
  ["~", kept("none", "text", "a no-break space")],
  ["_", kept("none", "text", "a no-break hyphen")],
  ["-", kept("none", "text", "a soft hyphen")],
  ["\n", kept("none", "paragraph", "ends the paragraph")],
  ["\r", kept("none", "paragraph", "ends the paragraph")],
]);

const destination = (standing: Standing, reads: Destination["reads"], place: Place, why: string): Destination => ({ standing, reads, place, why });
const refusedGroup = (why: string): Destination => destination("refused", "skip", "destination", why);
const NOT_WRITTEN = "is not written back";

const destinationEntries: Array<[string, Destination]> = [
  ["fonttbl", destination("kept", "fonts", "document", "the fonts, kept as the runs' text style")],
  ["colortbl", destination("kept", "colours", "document", "the colours, kept as the runs' text style")],
  ["generator", destination("harmless", "skip", "document", "the program that wrote the file; the written file names Quenfall")],
  ["quenfalldata", destination("harmless", "skip", "document", "the editor's own copy, read only while its checksum matches the visible text")],
  ["rsidtbl", destination("harmless", "skip", "document", REVISION_IDS)],
  ["panose", destination("kept", "text", "font table", "how to choose a substitute for a missing font, carried in the font table")],
  ["falt", destination("kept", "text", "font table", "a substitute for a missing font, carried in the font table")],
  ["expandedcolortbl", destination("harmless", "skip", "document", "the colour table again in macOS's colour spaces")],
  ["info", destination("kept", "contents", "document", "the document's information, each entry of which is looked up itself and carried")],
  ...[...HEAD_TIMES].map(
    (word): [string, Destination] => [word, destination("kept", "contents", "information", "a time of the file's history, carried")],
  ),
  ...[...HEAD_TEXTS].map((word): [string, Destination] => [word, destination("kept", "text", "information", "an entry of the document's information, carried")]),
  ...["userprops", "docvar"].map((word): [string, Destination] => [word, refusedGroup(`the document's own properties ${NOT_WRITTEN}`)]),
  ["stylesheet", destination("kept", "styles", "document", "the style sheet, carried; each style's words are looked up and must be ones the editor holds")],
  ["latentstyles", refusedGroup(`the style sheet ${NOT_WRITTEN}`)],
  ...["header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf"].map(
    (word): [string, Destination] => [word, refusedGroup(`headers and footers are not written back`)],
  ),
  ...["footnote", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn", "annotation", "atnid", "atnauthor"].map(
    (word): [string, Destination] => [word, refusedGroup(`notes and comments are not written back`)],
  ),
  ...["pict", "shppict", "nonshppict", "object", "objdata", "result", "shp", "shpgrp", "shpinst", "shptxt", "shprslt", "sp", "sn", "sv", "do"].map(
    (word): [string, Destination] => [word, refusedGroup(`pictures, objects and text boxes are not written back`)],
  ),
  ["field", refusedGroup(`fields and hyperlinks are not written back`)],
  ["fldinst", refusedGroup(`fields and hyperlinks are not written back`)],
  ["fldrslt", refusedGroup(`fields and hyperlinks are not written back`)],
  ["bkmkstart", refusedGroup(`bookmarks are not written back`)],
  ["bkmkend", refusedGroup(`bookmarks are not written back`)],
  ...["listtable", "listoverridetable", "listtext", "pntext", "pn", "pnseclvl", "pntxta", "pntxtb"].map(
    (word): [string, Destination] => [word, refusedGroup(`lists are not written back as lists`)],
  ),
  ...["pgdsctbl", "themedata", "colorschememapping", "datastore", "xmlnstbl", "revtbl", "filetbl", "background", "template", "private1"].map(
    (word): [string, Destination] => [word, refusedGroup(`${word} ${NOT_WRITTEN}`)],
  ),
  ...["xe", "tc", "txe", "rxe"].map((word): [string, Destination] => [word, refusedGroup(`index and contents entries are not written back`)]),
];

/** Every destination the reader knows, by the word that names it. */
export const RTF_DESTINATIONS: ReadonlyMap<string, Destination> = new Map(destinationEntries);

/** Whether `values` takes the parameter `param` (null: the word has none). */
export function takes(values: Values, param: number | null): boolean {
  if (values === "any") return true;
  if (values === "none") return param === null;
  if (values === "toggle") return param === null || param === 0 || param === 1;
  if (Array.isArray(values)) return (values as ReadonlyArray<number | null>).includes(param);
  const range = values as { min: number; max: number };
  return param !== null && param >= range.min && param <= range.max;
}

/** How the table takes a control word with its parameter: refused when it is not there or the value is not one of its values. */
export function standingOf(word: string, param: number | null): Standing {
  const entry = RTF_WORDS.get(word);
  return entry !== undefined && takes(entry.values, param) ? entry.standing : "refused";
}
