// The word lists of the RTF that rides along with a word processor's file: what the head
// carries (page, document settings, information), what runs and paragraphs carry through
// edits, and the font table's own words. Imported by the closed table (rtfTable.ts), the
// reader, the head and the carried attributes alike, and importing nothing itself.

const MAX = 2147483647;
const NATURAL = { min: 0, max: MAX } as const;
const POSITIVE = { min: 1, max: MAX } as const;
const LANGUAGE = { min: 0, max: 0xffff } as const;
const TOGGLE = { min: 0, max: 1 } as const;
type Range = { readonly min: number; readonly max: number };
/** A word's values: a range, or "none" for a word that takes no parameter. */
export type HeadRange = Range | "none";

const bare = (words: string[]): Array<[string, HeadRange]> => words.map((word): [string, HeadRange] => [word, "none"]);
const toggles = (words: string[]): Array<[string, HeadRange]> => words.map((word): [string, HeadRange] => [word, TOGGLE]);
const naturals = (words: string[]): Array<[string, HeadRange]> => words.map((word): [string, HeadRange] => [word, NATURAL]);

/**
 * The document's own words carried from the head, with the values each is carried at: the
 * page, tab width, languages, widow control, hyphenation, note settings, page borders, and the
 * document settings word processors write into every file (how Word lays out and stores the
 * document, its default theme languages and style-sheet fonts). None changes what the editor
 * shows; each is written back as it was, so the word processor reads the same.
 */
export const HEAD_DOCUMENT_WORDS: ReadonlyMap<string, HeadRange> = new Map<string, HeadRange>([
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
  ["hyphauto", TOGGLE],
  // Footnote and endnote settings and page borders, which a word processor lists among the document's.
  ...bare(["ftnbj", "ftnrstcont", "ftnnar", "aenddoc", "aftnrstcont", "aftnnrlc", "pgbrdrhead", "pgbrdrfoot"]),
  ["fet", { min: 0, max: 2 }],
  ["ftnstart", POSITIVE],
  ["aftnstart", POSITIVE],
  // Word's head: the default associated font, the style sheet's default fonts per script (font
  // indexes, kept with the font table whole) and the theme's languages.
  ...naturals(["adeff", "stshfdbch", "stshfloch", "stshfhich", "stshfbi"]),
  ["themelang", LANGUAGE],
  ["themelangfe", LANGUAGE],
  ["themelangcs", LANGUAGE],
  // Word's document settings: how it tracks and stores the document…
  ...toggles([
    "trackmoves", "trackformatting", "donotembedsysfont", "relyonvml", "donotembedlingdata", "grfdocevents", "validatexml",
    "showplaceholdtext", "ignoremixedcontent", "saveinvalidxml", "showxmlerrors",
  ]),
  // …its drawing grid…
  ["dgmargin", "none"],
  ...naturals(["dghspace", "dgvspace", "dghorigin", "dgvorigin", "dghshow", "dgvshow", "dgsnap"]),
  // …and the layout rules it keeps for documents of older versions and other languages.
  ...bare([
    "noxlattoyen", "expshrtn", "noultrlspc", "dntblnsbdb", "nospaceforul", "horzdoc", "jexpand", "jcompress", "splytwnine",
    "ftnlytwnine", "htmautsp", "nolnhtadjtbl", "useltbaln", "alntblind", "lytcalctblwd", "lyttblrtgr", "lnbrkrule",
    "nobrkwrptbl", "snaptogridincell", "allowfieldendsel", "wrppunct", "asianbrkrule", "newtblstyruls", "nogrowautofit",
    "usenormstyforlist", "noindnmbrts", "felnbrelev", "nocxsptable", "indrlsweleven", "noafcnsttbl", "afelev", "utinl",
    "hwelev", "spltpgpar", "notcvasp", "notbrkcnstfrctbl", "notvatxbx", "krnprsnet", "cachedcolbal", "noqfpromote",
    "nouicompat", "lytexcttp", "lytprtmet", "otblrul", "transmf", "bdrrlswsix", "wraptrsp", "sprsspbf", "sprstsp",
    "sprslnsp", "sprstsm", "sprsbsp", "wpjst", "wpsp", "nolead", "msmcap", "nocolbal", "oldlinewrap", "oldas",
    "truncex", "truncatefontheight", "subfontbysize", "doctemp", "lnongrid", "stylelocktheme", "stylelockqfset",
    "linkstyles", "mwsmallcaps", "bdbfhdr", "prcolbl", "rempersonalinfo", "remdttm", "brkfrm", "nocompatoptions",
    "notabind", "nojkernpunct", "swpbdr",
  ]),
  ...naturals(["nofeaturethrottle", "ilfomacatclnup", "rsidroot", "hyphhotz", "hyphconsec", "doctype", "stylesortmethod"]),
  ["hyphcaps", TOGGLE],
]);

/** The first section's page words carried from the head. */
export const HEAD_SECTION_WORDS: ReadonlyMap<string, HeadRange> = new Map<string, HeadRange>([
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
  ["sectunlocked", TOGGLE],
  ...bare(["sbknone", "pgndec", "sftnnar", "saftnnrlc", "sectdefaultcl", "endnhere", "sftnbj", "saftnnar", "sftnrstcont", "saftnrstcont"]),
  ...naturals(["sectlinegrid", "sectrsid", "sftnstart", "saftnstart"]),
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

/** Theme colour words of a colour table entry (Word's): which theme colour it is, and its tint and shade. */
export const COLOUR_THEMES: ReadonlySet<string> = new Set([
  "cmaindarkone", "cmainlightone", "cmaindarktwo", "cmainlighttwo", "caccentone", "caccenttwo", "caccentthree", "caccentfour",
  "caccentfive", "caccentsix", "chyperlink", "cfollowedhyperlink", "cbackgroundone", "ctextone", "cbackgroundtwo", "ctexttwo",
]);

/** A font's family word without its "f"; \fbidi is held apart, as Word writes it beside another. */
export const FONT_FAMILIES: ReadonlySet<string> = new Set(["nil", "roman", "swiss", "modern", "script", "decor", "tech", "bidi"]);
/** Theme font words, which name a font table entry as the theme's heading or body font of a script. */
export const FONT_THEMES: ReadonlySet<string> = new Set([
  "flomajor", "fhimajor", "fdbmajor", "fbimajor", "flominor", "fhiminor", "fdbminor", "fbiminor",
]);

const LANGUAGE_RANGE = { min: 0, max: 65535 };
const NATURAL_RANGE = { min: 0, max: MAX };
const TOGGLE_RANGE = { min: 0, max: 1 };

/** Run words carried, each its own family: the last one written wins. */
export const RUN_WORDS: ReadonlyMap<string, Range> = new Map<string, Range>([
  ["lang", LANGUAGE_RANGE], ["langfe", LANGUAGE_RANGE], ["langnp", LANGUAGE_RANGE], ["langfenp", LANGUAGE_RANGE], ["alang", LANGUAGE_RANGE],
  ["noproof", TOGGLE_RANGE], ["kerning", NATURAL_RANGE], ["cgrid", TOGGLE_RANGE],
  // The associated fonts, sizes, bold and italic of the other scripts (see SCOPED_WORDS), and
  // Word's note of which script's font a run takes.
  ["af", NATURAL_RANGE], ["afs", { min: 1, max: MAX }], ["ab", TOGGLE_RANGE], ["ai", TOGGLE_RANGE], ["fcs", TOGGLE_RANGE],
  // Revision save ids: which editing session wrote the run (the file's \rsidtbl rides along).
  ["insrsid", NATURAL_RANGE], ["charrsid", NATURAL_RANGE], ["delrsid", NATURAL_RANGE],
  // A macOS editor's outline width, at no outline.
  ["strokewidth", { min: 0, max: 0 }],
]);

/** Run words that may stand without a parameter: held as null and written so. */
export const BARE_RUN_WORDS: ReadonlySet<string> = new Set(["noproof", "cgrid", "ab", "ai"]);

/**
 * Run words whose meaning depends on the script state they are written in (\rtlch for
 * complex scripts, \hich for high ANSI, \dbch for Asian text): carried with that state as
 * "rtlch af", "dbch langfe"… and written back inside the same state.
 */
export const SCOPED_WORDS: ReadonlySet<string> = new Set(["af", "afs", "ab", "ai", "alang", "fcs", "langfe", "langnp", "langfenp"]);
/** The script states a scoped run word may be carried in. */
export const SCOPES: ReadonlySet<string> = new Set(["rtlch", "hich", "dbch"]);

/** Run words whose parameter is an index into the colour table: held as colours. */
export const RUN_COLOUR_WORDS: ReadonlySet<string> = new Set(["ulc", "strikec", "strokec"]);

/** Underline kinds other than single: one family ("ul"), written in place of \ul while the text is underlined. */
export const UNDERLINE_KINDS: ReadonlySet<string> = new Set([
  "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth", "ulthd", "ulthdash",
  "ulthdashd", "ulthdashdd", "ululdbwave", "ulw", "ulwave", "ulthldash",
]);

// An indent within a page as large as a word processor allows (22 in), to either side.
const INDENT = { min: -31680, max: 31680 };

/** Paragraph words carried in order, with the values each is kept at (null: no parameter). */
export const PARAGRAPH_WORDS: ReadonlyMap<string, Range | null> = new Map<string, Range | null>([
  // Tab stops: the kind and leader words stand before the \tx (or \tb) they belong to.
  ["tx", NATURAL_RANGE], ["tb", NATURAL_RANGE], ["tqr", null], ["tqc", null], ["tqdec", null],
  ["tldot", null], ["tlmdot", null], ["tlhyph", null], ["tlul", null], ["tlth", null], ["tleq", null],
  // Borders: a side, then its kind, width, spacing and colour.
  ["brdrt", null], ["brdrb", null], ["brdrl", null], ["brdrr", null], ["box", null],
  ...[
    "brdrs", "brdrth", "brdrsh", "brdrdb", "brdrdot", "brdrdash", "brdrhair", "brdrdashsm", "brdrdashd", "brdrdashdd",
    "brdrdashdotstr", "brdrtriple", "brdrtnthsg", "brdrthtnsg", "brdrtnthtnsg", "brdrtnthmg", "brdrthtnmg", "brdrtnthtnmg",
    "brdrtnthlg", "brdrthtnlg", "brdrtnthtnlg", "brdrwavy", "brdrwavydb", "brdremboss", "brdrengrave", "brdrinset",
    "brdroutset", "brdrnone",
  ].map((word): [string, null] => [word, null]),
  ["brdrw", { min: 0, max: 255 }], ["brsp", NATURAL_RANGE], ["brdrcf", NATURAL_RANGE],
  // Shading: a background colour, a pattern colour, a percentage and a pattern.
  ["cbpat", NATURAL_RANGE], ["cfpat", NATURAL_RANGE], ["shading", { min: 0, max: 10000 }],
  ...["bghoriz", "bgvert", "bgfdiag", "bgbdiag", "bgcross", "bgdcross", "bgdkhoriz", "bgdkvert", "bgdkfdiag", "bgdkbdiag", "bgdkcross", "bgdkdcross"].map(
    (word): [string, null] => [word, null],
  ),
  // Space before and the right indent, which the editor does not show; paragraph hyphenation and line numbering.
  ["sb", NATURAL_RANGE], ["ri", INDENT], ["rin", INDENT], ["hyphpar", TOGGLE_RANGE], ["noline", null],
  // Keeps and widow control; a word processor reads even the zero forms as written.
  ["keepn", TOGGLE_RANGE], ["keep", TOGGLE_RANGE], ["pagebb", TOGGLE_RANGE], ["widctlpar", null], ["nowidctlpar", null],
  // A macOS editor's direction taken from the text, its line tightening and its default tab
  // width, on every paragraph it writes.
  ["pardirnatural", null], ["partightenfactor", NATURAL_RANGE], ["pardeftab", NATURAL_RANGE],
  // What Word writes on every paragraph: Asian and number spacing, font alignment, the right
  // indent fitted to the document grid, the table depth (none), the outline level, text
  // wrapping by default and the paragraph's revision save id.
  ["aspalpha", TOGGLE_RANGE], ["aspnum", TOGGLE_RANGE], ["adjustright", null], ["itap", { min: 0, max: 0 }], ["outlinelevel", { min: 0, max: 9 }],
  ...["faauto", "fahang", "facenter", "faroman", "favar", "fafixed"].map((word): [string, null] => [word, null]),
  ["wrapdefault", null], ["pararsid", NATURAL_RANGE],
  // A left-to-right paragraph stated as such, which a word processor reads as the paragraph's own direction.
  ["ltrpar", null],
  // A list level and a list, kept only where the list shows no number or bullet (LibreOffice's
  // headings in their outline); the reader refuses any other.
  ["ilvl", { min: 0, max: 8 }], ["ls", { min: 1, max: 2000 }],
]);

/** Paragraph words whose parameter is an index into the colour table: held as colours. */
export const COLOUR_WORDS: ReadonlySet<string> = new Set(["brdrcf", "cbpat", "cfpat"]);
