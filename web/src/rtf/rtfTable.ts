// The closed table of the RTF the foreign reader knows: every control word, control symbol and
// destination, with the parameter values it is known at, stands as kept (read into the editor
// and written back so that a word processor reads the same), harmless (changes nothing any
// reader shows or stores) or refused. Whatever is not here, or a value outside an entry's
// values, refuses the file: a feature met for the first time is refused, never changed
// silently. Both reader modes use it; one Map lookup per control word. Groups carried whole
// (the head's destinations that ride along, style-sheet entries, a list's label) are checked
// against it again before they are written (`carriedGroupOk`).

import {
  BARE_RUN_WORDS, COLOUR_THEMES, FONT_FAMILIES, FONT_THEMES, HEAD_DOCUMENT_WORDS, HEAD_NUMBERS, HEAD_SECTION_WORDS, HEAD_TEXTS, HEAD_TIMES,
  PARAGRAPH_WORDS, RUN_COLOUR_WORDS, RUN_WORDS, TIME_WORDS, UNDERLINE_KINDS,
} from "./rtfWords";

export type Standing = "kept" | "harmless" | "refused";

/**
 * Where an entry stands in a document: how the table's own test places it. "riding" words
 * stand only inside a destination that rides along whole (a page style, a latent style, a
 * list level…); met anywhere else they refuse the file.
 */
export type Place = "document" | "font table" | "colour table" | "paragraph" | "text" | "destination" | "information" | "time" | "style" | "riding";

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
   * panose or substitute), "styles" reads the style sheet, "ride" carries the group whole, as
   * the file has it, every word in it looked up, and writes it back unchanged.
   */
  reads: "skip" | "contents" | "fonts" | "colours" | "text" | "styles" | "ride";
  place: Place;
  why: string;
  /** How the group is used where it needs company to stand as it does (the table's own test places it so). */
  example?: string;
}

const MAX = 2147483647;
const NATURAL = { min: 0, max: MAX };
const POSITIVE = { min: 1, max: MAX };
const SIGNED = { min: -MAX, max: MAX };

const kept = (values: Values, place: Place, why: string): Entry => ({ standing: "kept", values, place, why });
const harmless = (values: Values, place: Place, why: string): Entry => ({ standing: "harmless", values, place, why });
const refused = (place: Place, why: string): Entry => ({ standing: "refused", values: "any", place, why });

const VIEW = "how the writer's window showed the document, not the document";
const OFF = "switched off, as the editor's text is";
const SCRIPT_STATE =
  "the script state of the words after it (complex, high-ANSI or Asian text): the associated fonts and languages read in it are carried in it";

// Run and paragraph features carried through edits without being shown (carried.ts).
const CARRIED_RUN = "carried with the run through edits, as the file has it";
const CARRIED_PARAGRAPH = "carried with the paragraph through edits (both halves of a split keep it), as the file has it";
const carriedValues = (range: { min: number; max: number } | null, bare = false): Values =>
  range === null
    ? "none"
    : range.min === range.max
      ? bare ? [null, range.min] : [range.min]
      : range.min === 0 && range.max === 1
        ? bare ? "toggle" : [0, 1]
        : range;
const RUN_WHY: Record<string, string> = {
  af: "an associated font (of complex, Asian or high-ANSI text, by the script state it stands in), carried with its state",
  afs: "the size of complex-script text, carried with the run",
  ab: "bold complex-script text, carried with the run",
  ai: "italic complex-script text, carried with the run",
  fcs: "which script's font Word takes for the run, carried with its state",
  insrsid: "the revision save id of the session that wrote the run, carried with it",
  charrsid: "the revision save id of the session that formatted the run, carried with it",
  delrsid: "the revision save id of a deletion, carried with the run",
  strokewidth: "a macOS editor's outline width at none, carried with the run",
};
// The associated words of complex scripts, as word processors write them: inside \rtlch…\ltrch.
const RUN_EXAMPLE: Record<string, string> = {
  af: "\\rtlch\\af1\\ltrch ",
  afs: "\\rtlch\\afs20\\ltrch ",
  ab: "\\rtlch\\ab\\ltrch ",
  ai: "\\rtlch\\ai0\\ltrch ",
  alang: "\\rtlch\\alang1025\\ltrch ",
};
const runEntry = (word: string, range: { min: number; max: number }): Entry => {
  const entry = kept(carriedValues(range, BARE_RUN_WORDS.has(word)), "text", RUN_WHY[word] ?? CARRIED_RUN);
  return RUN_EXAMPLE[word] !== undefined ? { ...entry, example: RUN_EXAMPLE[word] } : entry;
};
const carriedEntries: Array<[string, Entry]> = [
  ...[...RUN_WORDS].map(([word, range]): [string, Entry] => [word, runEntry(word, range)]),
  ...[...UNDERLINE_KINDS].map((word): [string, Entry] => [word, kept("toggle", "text", `an underline kind, ${CARRIED_RUN}`)]),
  ...[...RUN_COLOUR_WORDS].map((word): [string, Entry] => [word, kept(NATURAL, "text", `a colour of the underline, strike-through or outline, ${CARRIED_RUN}`)]),
  ["striked", kept("toggle", "text", `double strike-through, ${CARRIED_RUN}`)],
  ...[...PARAGRAPH_WORDS].map(([word, range]): [string, Entry] => [
    word,
    // A list only where it shows nothing: the table's own test names the one its head lists so.
    word === "ls" ? { ...kept(carriedValues(range, true), "paragraph", `${CARRIED_PARAGRAPH}; only a list that shows no number or bullet`), example: "\\ls1 " } : kept(carriedValues(range, true), "paragraph", CARRIED_PARAGRAPH),
  ]),
];

const HEAD_WHY = "carried from the file's head and written back as it was";
const headEntries: Array<[string, Entry]> = [...HEAD_DOCUMENT_WORDS, ...HEAD_SECTION_WORDS].map(([word, range]): [string, Entry] => [
  word,
  kept(range === "none" ? "none" : range, "document", HEAD_WHY),
]);

// Words that stand only inside a destination carried whole, each with what it says there.
const riding = (values: Values, why: string): Entry => kept(values, "riding", `${why}; stands only inside a group carried whole`);
const ridingEntries: Array<[string, Entry]> = [
  // LibreOffice's page styles and the page style in use.
  ["pgdsc", riding(NATURAL, "a page style of the page-style table")],
  ["pgdscuse", riding(NATURAL, "which parts of a page style are set")],
  ["pgdscnxt", riding(NATURAL, "the page style that follows a page style")],
  // The document's user properties.
  ["propname", riding("none", "a user property's name")],
  ["proptype", riding(NATURAL, "a user property's type")],
  ["staticval", riding("none", "a user property's value")],
  ["linkval", riding("none", "a user property's link")],
  // Revision save ids.
  ["rsid", riding(NATURAL, "a revision save id of the revision save id table")],
  // Footnote separators.
  ["chftnsep", riding("none", "the footnote separator line")],
  ["chftnsepc", riding("none", "the footnote continuation separator line")],
  // Word's mathematics settings.
  ...["mmathFont", "mbrkBin", "mbrkBinSub", "msmallFrac", "mdispDef", "mlMargin", "mrMargin", "mdefJc", "mwrapIndent", "mintLim", "mnaryLim", "mpreSp", "mpostSp", "minterSp", "mintraSp"].map(
    (word): [string, Entry] => [word, riding(SIGNED, "a setting of Word's equation layout")],
  ),
  // Word's XML namespace table.
  ["xmlns", riding(NATURAL, "an XML namespace of the namespace table")],
  // Word's latent styles.
  ...["lsdstimax", "lsdlockeddef", "lsdsemihiddendef", "lsdunhideuseddef", "lsdqformatdef", "lsdprioritydef", "lsdqformat", "lsdpriority", "lsdlocked", "lsdsemihidden", "lsdunhideused"].map(
    (word): [string, Entry] => [word, riding(NATURAL, "how Word offers a built-in style it has not written")],
  ),
  // The numbering of a section's paragraphs by level (Word writes nine, used by no paragraph here).
  ...["pnucrm", "pnlcrm", "pnucltr", "pnlcltr", "pndec", "pnord", "pnordt", "pncard", "pnbidia", "pnbidib", "pnhang", "pnqc", "pnql", "pnqr", "pnrestart", "pnnumonce", "pnacross"].map(
    (word): [string, Entry] => [word, riding("none", "the number kind and layout of a section numbering level")],
  ),
  ...["pnstart", "pnindent", "pnsp", "pnf", "pnfs", "pncf"].map((word): [string, Entry] => [word, riding(NATURAL, "a section numbering level's start, indent, spacing or look")]),
  ...["pnb", "pni", "pnul", "pnulnone", "pnstrike", "pncaps", "pnscaps", "pnprev"].map((word): [string, Entry] => [word, riding("toggle", "a section numbering level's look")]),
  // The list table and its overrides.
  ...["listsimple", "listhybrid", "listrestarthdn", "levelold", "levelprev", "levelprevspace", "levellegal", "levelnorestart", "lvltentative", "jclisttab"].map(
    (word): [string, Entry] => [word, riding("toggle", "how a list or list level numbers")],
  ),
  ...["listtemplateid", "listid", "liststyleid", "listoverridecount", "levelnfc", "levelnfcn", "leveljc", "leveljcn", "levelstartat", "levelfollow", "levelspace", "levelindent", "leveltemplateid", "listoverridestartat", "listoverrideformat"].map(
    (word): [string, Entry] => [word, riding(SIGNED, "a list's identity, or a list level's number kind, start, alignment and what follows the number")],
  ),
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
  ...headEntries,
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
  ["cocoartf", harmless("any", "document", "the version of the macOS text system that wrote the file")],
  ["cocoasubrtf", harmless("any", "document", "the version of the macOS text system that wrote the file")],
  ["cocoatextscaling", harmless("any", "document", "the version of the macOS text system that wrote the file")],
  ["cocoaplatform", harmless("any", "document", "the version of the macOS text system that wrote the file")],
  ["bin", refused("text", "binary data")],

  // The font and colour tables.
  ["f", kept(NATURAL, "text", "the run's font, kept as its text style")],
  ["fcharset", kept(NATURAL, "font table", "the character set the font's text is decoded in")],
  ["cpg", kept(POSITIVE, "font table", "the code page the font's text is decoded in")],
  ...[...FONT_FAMILIES].map((family): [string, Entry] => [`f${family}`, kept("none", "font table", "the font's family, carried in the font table")]),
  ...[...FONT_THEMES].map((word): [string, Entry] => [word, kept("none", "font table", "the theme font a font table entry stands for, carried in the font table")]),
  ["fprq", kept({ min: 0, max: 2 }, "font table", "the font's pitch, carried in the font table")],
  ["red", kept({ min: 0, max: 255 }, "colour table", "a colour of the colour table")],
  ["green", kept({ min: 0, max: 255 }, "colour table", "a colour of the colour table")],
  ["blue", kept({ min: 0, max: 255 }, "colour table", "a colour of the colour table")],
  ...[...COLOUR_THEMES].map((word): [string, Entry] => [word, kept("none", "colour table", "the theme colour a colour table entry stands for, carried in the colour table")]),
  ...["ctint", "cshade"].map((word): [string, Entry] => [word, kept({ min: 0, max: 255 }, "colour table", "the tint or shade of a theme colour, carried in the colour table")]),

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
  ["rtlpar", refused("paragraph", "right-to-left paragraphs are not written back")],
  ["s", kept(NATURAL, "paragraph", "the paragraph's style, carried, and its look shown; without a style sheet only \\s0, the default")],
  ["cs", kept(NATURAL, "style", "a character style of the style sheet, carried; text that takes one is refused")],
  ["ts", kept(NATURAL, "style", "a table style of the style sheet, carried with it; tables themselves are refused")],
  ...["sbasedon", "snext", "slink", "spriority", "styrsid"].map(
    (word): [string, Entry] => [word, kept(NATURAL, "style", "the style's place in the style sheet, carried")],
  ),
  ...["additive", "sautoupd", "shidden", "ssemihidden", "sqformat", "sunhideused", "slocked", "spersonal", "scompose", "sreply"].map(
    (word): [string, Entry] => [word, kept("none", "style", "how a word processor offers the style, carried")],
  ),
  // What a table style holds: the table's row and cell layout, carried with the style sheet.
  ...["tsrowd", "tsvertalt", "tsvertalc", "tsvertalb", "tsnowrap", "tsbrdrt", "tsbrdrl", "tsbrdrb", "tsbrdrr", "tsbrdrh", "tsbrdrv", "tsbrdrdgl", "tsbrdrdgr"].map(
    (word): [string, Entry] => [word, kept("none", "style", "a table style's cell alignment or border, carried with the style sheet")],
  ),
  ...[
    "trftsWidth", "trftsWidthA", "trftsWidthB", "trwWidth", "trwWidthA", "trwWidthB", "trpaddl", "trpaddr", "trpaddt", "trpaddb",
    "trpaddfl", "trpaddfr", "trpaddft", "trpaddfb", "trspdl", "trspdr", "trspdt", "trspdb", "trspdfl", "trspdfr", "trspdft", "trspdfb",
    "tblind", "tblindtype", "tscellwidth", "tscellwidthfts", "tscellpaddl", "tscellpaddr", "tscellpaddt", "tscellpaddb",
    "tscellpaddfl", "tscellpaddfr", "tscellpaddft", "tscellpaddfb", "tscbandsh", "tscbandsv", "tscellcbpat", "tscellcfpat", "tscellpct",
  ].map((word): [string, Entry] => [word, kept(SIGNED, "style", "a table style's widths, padding and banding, carried with the style sheet")]),
  // Tracked changes: a word processor shows deleted words struck through or not at all, and
  // keeps who changed what; the editor holds neither.
  ...["deleted", "revised"].map((word): [string, Entry] => [word, refused("text", "tracked changes are not written back")]),
  ...["revauth", "revauthdel", "revdttm", "revdttmdel", "crauth", "crdate"].map((word): [string, Entry] => [word, refused("text", "tracked changes are not written back")]),
  ["page", refused("text", "page breaks are not written back")],
  ["sect", refused("text", "section breaks are not written back")],
  ["column", refused("text", "column breaks are not written back")],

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
  ["loch", kept("none", "text", SCRIPT_STATE)],
  ["hich", kept("none", "text", SCRIPT_STATE)],
  ["dbch", kept("none", "text", SCRIPT_STATE)],
  ["ltrch", kept("none", "text", "left-to-right text, as the editor's; ends the complex-script state")],
  ["rtlch", { ...kept("none", "text", "the complex-script state of the associated words after it; right-to-left text itself refuses the file"), example: "\\rtlch\\ltrch " }],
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
  ...ridingEntries,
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
/** A destination of the head that the editor never shows: carried whole and written back unchanged. */
const rides = (why: string): Destination => destination("kept", "ride", "document", `${why}; rides along with the head whole and is written back unchanged`);
/** A group that stands only inside a destination carried whole. */
const insideRiding = (why: string): Destination => destination("kept", "ride", "riding", `${why}; stands only inside a group carried whole`);

const destinationEntries: Array<[string, Destination]> = [
  ["fonttbl", destination("kept", "fonts", "document", "the fonts, kept as the runs' text style")],
  ["colortbl", destination("kept", "colours", "document", "the colours, kept as the runs' text style")],
  ["generator", destination("harmless", "skip", "document", "the program that wrote the file; the written file names Quenfall")],
  ["quenfalldata", destination("harmless", "skip", "document", "the editor's own copy, read only while its checksum matches the visible text")],
  ["panose", destination("kept", "text", "font table", "how to choose a substitute for a missing font, carried in the font table")],
  ["falt", destination("kept", "text", "font table", "a substitute for a missing font, carried in the font table")],
  ["expandedcolortbl", destination("harmless", "skip", "document", "the colour table again in macOS's colour spaces")],
  ["info", destination("kept", "contents", "document", "the document's information, each entry of which is looked up itself and carried")],
  ...[...HEAD_TIMES].map(
    (word): [string, Destination] => [word, destination("kept", "contents", "information", "a time of the file's history, carried")],
  ),
  ...[...HEAD_TEXTS].map((word): [string, Destination] => [word, destination("kept", "text", "information", "an entry of the document's information, carried")]),
  ["stylesheet", destination("kept", "styles", "document", "the style sheet, carried; each style's words are looked up and must be ones the editor holds")],
  // What word processors write into every file and no reader shows as text.
  ["pgdsctbl", rides("LibreOffice's page styles")],
  ["pgdscno", rides("the page style LibreOffice's document starts with")],
  ["userprops", rides("the document's user properties")],
  ...["ftnsep", "ftnsepc", "aftnsep", "aftnsepc", "ftncn", "aftncn"].map((word): [string, Destination] => [word, rides("the line or notice between the text and its notes")]),
  ["rsidtbl", rides("the revision save ids of the sessions that wrote the document")],
  ["mmathPr", rides("Word's equation settings")],
  ["xmlnstbl", rides("Word's XML namespaces")],
  ["themedata", rides("Word's theme, the fonts and colours its theme font entries name")],
  ["colorschememapping", rides("how Word maps the theme's colours")],
  ["latentstyles", rides("how Word offers the built-in styles it has not written")],
  ["datastore", rides("Word's store of custom XML data")],
  ["pnseclvl", rides("a level of the section's paragraph numbering, which no paragraph here uses")],
  ["defchp", rides("Word's default text look (the text that relies on it shows it, or refuses the file)")],
  ["defpap", rides("Word's default paragraph look (a paragraph that relies on it refuses the file)")],
  ["wgrffmtfilter", rides("which styles Word's style pane lists")],
  ["revtbl", rides("the authors of tracked changes (tracked changes themselves are refused)")],
  ["listtable", rides("the lists, of which a paragraph may use only one that shows no number or bullet")],
  ["listoverridetable", rides("the lists' numbers as paragraphs name them")],
  ...["pntxta", "pntxtb"].map((word): [string, Destination] => [word, insideRiding("the text after or before a section numbering level's number")]),
  ...["list", "listlevel", "leveltext", "levelnumbers", "listname", "listoverride", "lfolevel"].map(
    (word): [string, Destination] => [word, insideRiding("a list, a list level or its number's text")],
  ),
  ["lsdlockedexcept", insideRiding("the built-in styles Word offers otherwise than its defaults")],
  // A paragraph's list label, for readers without lists: carried with the paragraph where its list shows nothing.
  [
    "listtext",
    {
      ...destination("kept", "ride", "paragraph", "a list's label for readers without lists, carried with a paragraph whose list shows no number or bullet"),
      example: "{\\listtext\\pard\\plain \\tab}\\ls1 ",
    },
  ],
  ...["header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf"].map(
    (word): [string, Destination] => [word, refusedGroup(`headers and footers are not written back`)],
  ),
  ...["footnote", "annotation", "atnid", "atnauthor", "atnref", "atndate", "atrfstart", "atrfend"].map(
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
  ...["pntext", "pn"].map((word): [string, Destination] => [word, refusedGroup(`lists are not written back as lists`)]),
  ...["docvar", "filetbl", "background", "template", "private1"].map((word): [string, Destination] => [word, refusedGroup(`${word} ${NOT_WRITTEN}`)]),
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

/** Where a control word may stand in a style sheet entry: its formatting (any standing, which decides whether a paragraph may use the style) and what places the style. */
const STYLE_PLACES: ReadonlySet<Place> = new Set(["paragraph", "text", "style"]);

/** Whether a style of the style sheet may hold `word` at `param`: a word of the table that formats a paragraph or a run, or places the style. */
export function styleTakes(word: string, param: number | null): boolean {
  const entry = RTF_WORDS.get(word);
  return entry !== undefined && !NOT_FORMATTING.has(word) && STYLE_PLACES.has(entry.place) && takes(entry.values, param);
}
// Binary data and breaks, which format nothing.
const NOT_FORMATTING: ReadonlySet<string> = new Set(["bin", "page", "sect", "column", "par", "line", "tab", "u"]);

/** Whether a character code is an ASCII letter, or digit, as RTF's control words are made of. */
export const isLetter = (c: number): boolean => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
export const isDigit = (c: number): boolean => c >= 0x30 && c <= 0x39;
const isHex = (c: number): boolean => isDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);

/**
 * Whether `text` is one well-formed RTF group that may be written back as carried: its first
 * word names `name` (a destination carried whole, a style-sheet entry, a list's label), braces
 * balance, every escape is complete, and every control word, symbol and nested destination is
 * one of the table's that may stand there. A style-sheet entry holds no nested group and may hold
 * formatting the table refuses elsewhere (a paragraph taking the style is refused then). What a
 * draft or a private copy carries is checked so before it is written: nothing else ever is.
 */
export function carriedGroupOk(text: unknown, kind: "ride" | "style"): boolean {
  if (typeof text !== "string" || text.length < 2 || text.charCodeAt(0) !== 0x7b || text.charCodeAt(text.length - 1) !== 0x7d) return false;
  let depth = 0;
  let first = true;
  for (let i = 0; i < text.length; ) {
    const c = text.charCodeAt(i);
    if (c === 0x7b) {
      if (depth > 0 && kind === "style") return false;
      depth += 1;
      first = true;
      i += 1;
    } else if (c === 0x7d) {
      depth -= 1;
      first = false;
      i += 1;
      // The group closes only at its end.
      if (depth === 0 && i !== text.length) return false;
    } else if (c === 0x5c) {
      const next = text.charCodeAt(i + 1);
      if (isLetter(next)) {
        let end = i + 1;
        while (end < text.length && isLetter(text.charCodeAt(end))) end += 1;
        if (end - (i + 1) > 32) return false;
        const word = text.slice(i + 1, end);
        let digits = end;
        if (text.charCodeAt(digits) === 0x2d && isDigit(text.charCodeAt(digits + 1))) digits += 1;
        let numberEnd = digits;
        while (numberEnd < text.length && isDigit(text.charCodeAt(numberEnd))) numberEnd += 1;
        let param: number | null = null;
        if (numberEnd > digits) {
          if (numberEnd - digits > 10) return false;
          param = Number(text.slice(end, numberEnd));
          if (param > MAX || param < -MAX - 1) return false;
          end = numberEnd;
        }
        if (word === "bin") return false;
        const named = first ? RTF_DESTINATIONS.get(word) : undefined;
        if (named !== undefined) {
          // A nested destination: only those carried whole, never a refused one.
          if (named.standing === "refused" || (named.reads !== "ride" && named.reads !== "skip" && named.reads !== "text")) return false;
          if (kind === "style" && named.place !== "document") return false;
        } else {
          const entry = RTF_WORDS.get(word);
          if (entry === undefined || !takes(entry.values, param)) return false;
          if (kind === "style" ? !STYLE_PLACES.has(entry.place) || (NOT_FORMATTING.has(word) && word !== "u") : entry.standing === "refused") return false;
        }
        first = false;
        i = end;
      } else if (next === 0x27) {
        if (!isHex(text.charCodeAt(i + 2)) || !isHex(text.charCodeAt(i + 3))) return false;
        first = false;
        i += 4;
      } else if (next === 0x2a) {
        if (!first) return false;
        i += 2;
      } else {
        if (Number.isNaN(next) || !RTF_SYMBOLS.has(String.fromCharCode(next))) return false;
        first = false;
        i += 2;
      }
    } else {
      // Text in ASCII (the reader writes other bytes as \'hh); raw control bytes other than line ends are not text.
      if ((c < 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) || c > 0x7e) return false;
      if (c !== 0x0a && c !== 0x0d && c !== 0x20) first = false;
      i += 1;
    }
  }
  return depth === 0;
}
