// RTF from other programs, read into plain editor HTML: paragraphs with their alignment,
// first-line and left indents, space after and proportional line spacing, and runs with bold,
// italic, underline, strike-through and the character styles the editor keeps as text style
// (font, size, colour, background) where their values are plain. Text, spaces and tabs
// included, is kept as it is. Text without a font of its own takes the document's default
// font (\deff, or Word's default text look), sizes keep their half points, and the document's
// last paragraph mark ends the last paragraph rather than starting another. Every control
// word, symbol and destination is looked up in the closed table (rtfTable.ts): what it
// refuses, or does not hold, refuses the file (UNKEEPABLE_RTF), as does content the editor
// cannot hold, and RTF that is not well formed is refused as NOT_RTF: nothing is dropped or
// guessed at. One pass over the text, so the cost grows with its length. The HTML is built in
// an inert document from DOMParser, never in the live page. The file's head (page settings,
// information, font, colour and style tables, the destinations word processors write into
// every file) is gathered as it is met into the document's `rtfHead`, which `toRTF` writes
// back; a destination carried whole is kept as a slice of the text, not read into anything.
import { UNKEEPABLE_RTF } from "./rtfConverter";
import { isPlainStyleValue } from "./styleValues";
import { isDigit, isLetter, RTF_DESTINATIONS, RTF_SYMBOLS, RTF_WORDS, standingOf, styleTakes, takes } from "./rtfTable";
import { emptyHead, featureOf, headMatters, headOf, sheetStyle, styleChain, styleParagraphWords, styleUsable, type HeadFont, type HeadStyle, type RtfHead } from "./rtfHead";
import {
  COLOUR_WORDS, FONT_FAMILIES, FONT_THEMES, HEAD_DOCUMENT_WORDS, HEAD_NUMBERS, HEAD_SECTION_WORDS, HEAD_TIMES, PARAGRAPH_WORDS,
  RUN_COLOUR_WORDS, RUN_WORDS, SCOPED_WORDS, TIME_WORDS, UNDERLINE_KINDS,
} from "./rtfWords";
import type { ParagraphCarry, RunCarry } from "./carried";
import { windows1252 } from "../library/decodeText";
import type { EditorNode } from "../records";

/** The refusal for text that is not well-formed RTF. */
export const NOT_RTF = "Invalid RTF document.";

interface Character {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  /** Font table index; null means none of its own: the document's default font. */
  font: number | null;
  halfPoints: number;
  /** Whether the size was stated (\fs): a size the file leaves to its reader is written back unstated. */
  sizeStated: boolean;
  /** Colour table indexes; 0 is the automatic colour (none). */
  colour: number;
  background: number;
  /** Bits of UNKEPT_CHARACTER switched on: text shown with any of them refuses the file. */
  unkept: number;
  /** Complex-script state (\rtlch until \ltrch): right-to-left text, and the state the associated words stand in. */
  rtl: boolean;
  /** The character class the text and the associated font words stand in (\loch, \hich, \dbch). */
  script: "low" | "high" | "asian";
  /**
   * The script state a group took from the group around it and has not stated itself: one
   * word processor carries it into the group, another starts the group afresh, so words whose
   * meaning depends on it are refused there. 1: right to left; 2: high ANSI or Asian.
   */
  inherited: number;
  /** What the document's default text look sets that this text relies on and readers differ on; null when nothing. */
  owedDefaults: ReadonlySet<string> | null;
  /** Carried run features (languages, kerning, underline kind and colour, double strike…), colours as indexes; shared until changed. */
  carry: Readonly<Record<string, number | string>> | null;
  /** The carried features as text: runs alike in it and the rest are one run. */
  carryKey: string;
}

interface Layout {
  align: "left" | "center" | "right" | "justify";
  /** Twips. */
  firstLine: number;
  left: number;
  right: number;
  before: number;
  after: number;
  /** \sl: 0 is single; with `multiple` a multiple of 240, else exact or at least. */
  line: number;
  multiple: boolean;
  rtl: boolean;
  /** The list the paragraph is in (\ls); null for none. */
  list: number | null;
  /** The list's label for readers without lists, as the file has it. */
  listText: string | null;
  /** Paragraph features the editor cannot hold that are switched on (automatic or contextual spacing). */
  unkept: number;
  /** The paragraph's style of the style sheet (\s); null for none. */
  style: number | null;
  /**
   * What the paragraph's style sets of the text's look that the paragraph took back with
   * \plain: word processors differ on whether the style or the plain look then holds, so a
   * paragraph ended with any of it refuses the file. Null while nothing is owed.
   */
  owed: Set<string> | null;
  /** What the document's default paragraph look sets that the paragraph relies on; null when nothing. */
  owedDefaults: Set<string> | null;
  /** The carried paragraph words in the file's order, as RTF ("\\tqr\\tx9000"). */
  carried: string;
  /** Where the words the paragraph's style gave begin and end in `carried`. */
  styleFrom: number;
  styleTo: number;
}

// "information": text that is not the document's, whose words are still looked up in the table;
// "head text": text of the file's head (an information entry, a font's panose or substitute),
// gathered for `Group.collect`; "styles": the style sheet, whose groups are its styles
// ("style"); "riding": a group carried whole, whose words are looked up and nothing read.
type Context = "body" | "fonts" | "colours" | "information" | "head text" | "styles" | "style" | "riding" | "ignored";

interface Group {
  character: Character;
  layout: Layout;
  context: Context;
  /** Characters to skip after \u (\uc). */
  unicodeSkip: number;
  /** True until the group's first control word or text: that word may name a destination. */
  first: boolean;
  /** The group began with \*: its first word names a destination to ignore unless it is refused. */
  starred: boolean;
  /** Where the head's text read in this group goes; the time of the information group being read. */
  collect: ((text: string) => void) | null;
  time: Array<[string, number]> | null;
  /** Where the group's "{" stands in the text. */
  opened: number;
  /** The destination the group carries whole, or the label a preview marks its words with; null for neither. */
  named: string | null;
}

type Inline = { text: string; character: Character } | "break" | { label: string };
interface Paragraph {
  layout: Layout;
  /** The character formatting of the paragraph mark: it sizes empty paragraphs and line breaks. */
  mark: Character;
  content: Inline[];
}

const plainCharacter = (): Character => ({
  bold: false,
  italic: false,
  underline: false,
  strike: false,
  font: null,
  halfPoints: 24,
  sizeStated: false,
  colour: 0,
  background: 0,
  unkept: 0,
  rtl: false,
  script: "low",
  inherited: 0,
  owedDefaults: null,
  carry: null,
  carryKey: "",
});
const plainLayout = (): Layout => ({
  align: "left", firstLine: 0, left: 0, right: 0, before: 0, after: 0, line: 0, multiple: false, rtl: false, list: null, listText: null,
  unkept: 0,
  style: null,
  owed: null,
  owedDefaults: null,
  carried: "",
  styleFrom: 0,
  styleTo: 0,
});

// What each word states of a paragraph or its text, for what a paragraph owes.
const STATES = new Map<string, string>([
  ["ql", "align"], ["qc", "align"], ["qr", "align"], ["qj", "align"], ["fi", "firstLine"], ["li", "left"], ["lin", "left"],
  ["sa", "after"], ["sl", "line"], ["slmult", "multiple"], ["b", "bold"], ["i", "italic"], ["ul", "underline"],
  ["ulnone", "underline"], ["strike", "strike"], ["f", "font"], ["fs", "halfPoints"], ["cf", "colour"],
  ["cb", "background"], ["chcbpat", "background"], ["highlight", "background"],
]);
for (const word of UNDERLINE_KINDS) STATES.set(word, "underline");
STATES.set("striked", "strike");
const LAYOUT_STATES = ["align", "firstLine", "left", "after", "line", "multiple"] as const;
// What of a style's paragraph look some word processors show on a paragraph that does not state it and others do not.
const OWED_LAYOUT = ["align", "line", "multiple"] as const;
// What \plain takes back and the style or the document's default look may set otherwise: the
// font and size are written back as the file leaves them, so they are not among them.
const CHARACTER_STATES = ["bold", "italic", "underline", "strike", "colour", "background"] as const;

// Control words and symbols that stand for one character.
const CHARACTER_WORDS = new Map([
  ["tab", "\t"],
  ["emdash", "\u2014"],
  ["endash", "\u2013"],
  ["emspace", "\u2003"],
  ["enspace", "\u2002"],
  ["qmspace", "\u2005"],
  ["bullet", "\u2022"],
  ["lquote", "\u2018"],
  ["rquote", "\u2019"],
  ["ldblquote", "\u201c"],
  ["rdblquote", "\u201d"],
]);
const CHARACTER_SYMBOLS = new Map([
  ["\\", "\\"],
  ["{", "{"],
  ["}", "}"],
  ["~", "\u00a0"],
  ["_", "\u2011"],
  ["-", "\u00ad"],
]);

// Destinations whose text a preview shows: a hyperlink's or a field's result, a text box's
// text and a list item's label.
const SHOWN_DESTINATIONS = new Set(["field", "fldrslt", "shp", "shpgrp", "shpinst", "shptxt", "listtext", "pntext", "result"]);
// Destinations whose words a preview shows marked as what they are: notes and comments in the
// text where they stand, headers and footers as paragraphs of their own.
const MARKED_DESTINATIONS = new Map([
  ["footnote", "Footnote"], ["annotation", "Comment"],
  ["header", "Header"], ["headerl", "Header"], ["headerr", "Header"], ["headerf", "Header"],
  ["footer", "Footer"], ["footerl", "Footer"], ["footerr", "Footer"], ["footerf", "Footer"],
]);

// Notes and comments stand in the text they belong to; headers and footers apart.
const INLINE_MARKED = new Set(["footnote", "annotation"]);

// Characters below the space other than the tab: never shown, and not written back.
const CONTROL_CHARACTERS = /[\x00-\x08\x0a-\x1f]/;
const CONTROL_CHARACTERS_ALL = /[\x00-\x08\x0a-\x1f]/g;

// Character features the editor has no mark for, switched off by a zero parameter; one bit each.
const HIDDEN = 1;
// A tracked deletion: never shown, and refused for editing (not in the table as kept).
const DELETED = 1024;
const UNKEPT_CHARACTER = new Map([
  ["v", HIDDEN], ["caps", 2], ["scaps", 4], ["outl", 8], ["shad", 16], ["embo", 32], ["impr", 64], ["deleted", DELETED],
]);
// Character features with a neutral value other than zero.
const UNKEPT_UNLESS: Map<string, [number, number]> = new Map([
  ["expnd", [128, 0]], ["expndtw", [256, 0]], ["charscalex", [512, 100]],
]);
// Paragraph measures in twips (line spacing in its own units), absent parameters read as 0.
const LAYOUT_MEASURES = new Map<string, "firstLine" | "left" | "right" | "before" | "after" | "line">([
  ["fi", "firstLine"], ["li", "left"], ["ri", "right"], ["rin", "right"], ["sb", "before"], ["sa", "after"], ["sl", "line"],
]);
// Paragraph spacing the editor cannot reproduce, switched off by a zero parameter.
const UNKEPT_PARAGRAPH = new Map([["sbauto", 1], ["saauto", 2], ["contextualspace", 4]]);

// Scripts whose font the associated font words (\af, \afs) name instead of \f and \fs.
const ASIAN_TEXT = /[\u1100-\u11ff\u2e80-\u2fff\u3000-\u303f\u3040-\u30ff\u3100-\u31ff\u3200-\u33ff\u3400-\u4dbf\u4e00-\u9fff\ua000-\ua4cf\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]|[\ud840-\ud8bf]/;
const COMPLEX_TEXT = /[\u0590-\u08ff\u0900-\u0dff\u0e00-\u0eff\u0f00-\u0fff\u1000-\u109f\u1780-\u17ff\ufb1d-\ufdff\ufe70-\ufeff]/;

// Tab stops, borders and shading: a paragraph that states its own where its style gives some
// leaves it open whether they replace the style's or add to them.
const ADDING_FAMILIES: Array<(word: string) => boolean> = [
  (word) => word === "tx" || word === "tb" || word.startsWith("tq") || word.startsWith("tl"),
  (word) => word.startsWith("brdr") || word === "box" || word === "brsp",
  (word) => word === "cbpat" || word === "cfpat" || word === "shading" || word.startsWith("bg"),
];

// The code page of each font character set that names one.
const CHARSET_CODE_PAGES: Record<number, number> = {
  0: 1252, 77: 10000, 128: 932, 129: 949, 134: 936, 136: 950, 161: 1253, 162: 1254, 163: 1258, 177: 1255,
  178: 1256, 186: 1257, 204: 1251, 222: 874, 238: 1250,
};
const CODE_PAGE_LABELS: Record<number, string> = {
  874: "windows-874", 932: "shift_jis", 936: "gbk", 949: "euc-kr", 950: "big5", 866: "ibm866", 10000: "macintosh",
  10007: "x-mac-cyrillic", 20866: "koi8-r", 21866: "koi8-u",
};
type Decode = (bytes: Uint8Array) => string;
const decoders = new Map<number, Decode>();

/** A decoder for a Windows code page; windows-1252 where the page is unknown here. */
function decoder(codePage: number): Decode {
  let found = decoders.get(codePage);
  if (!found) {
    // windows-1252 is decoded by hand: some engines take its label as ISO-8859-1.
    found = windows1252;
    const label = CODE_PAGE_LABELS[codePage] ?? (codePage >= 1250 && codePage <= 1258 && codePage !== 1252 ? `windows-${codePage}` : null);
    if (label !== null) {
      try {
        const text = new TextDecoder(label);
        found = (bytes) => text.decode(bytes);
      } catch {
        // An engine without this page reads it as windows-1252.
      }
    }
    decoders.set(codePage, found);
  }
  return found;
}

const sameCharacter = (a: Character, b: Character): boolean =>
  a.bold === b.bold &&
  a.italic === b.italic &&
  a.underline === b.underline &&
  a.strike === b.strike &&
  a.font === b.font &&
  a.halfPoints === b.halfPoints &&
  a.sizeStated === b.sizeStated &&
  a.colour === b.colour &&
  a.background === b.background &&
  a.carryKey === b.carryKey;

/** What `sameCharacter` compares, as text: runs alike in it read the same. */
const characterKey = (c: Character): string =>
  `${c.bold} ${c.italic} ${c.strike} ${c.underline} ${c.font} ${c.halfPoints} ${c.sizeStated} ${c.colour} ${c.background} ${c.carryKey}`;

const hexValue = (c: number): number =>
  isDigit(c) ? c - 0x30 : c >= 0x41 && c <= 0x46 ? c - 0x37 : c >= 0x61 && c <= 0x66 ? c - 0x57 : -1;
const damaged = (): never => {
  throw new Error(NOT_RTF);
};
const unkeepable = (): never => {
  throw new Error(UNKEEPABLE_RTF);
};

/** A group of the file carried whole, its bytes beyond ASCII written as escapes, as a written file's are. */
const carriedSlice = (text: string): string => (/[^\x00-\x7e]/.test(text) ? text.replace(/[^\x00-\x7e]/g, (c) => `\\'${(c.charCodeAt(0) & 0xff).toString(16).padStart(2, "0")}`) : text);

/**
 * Reads the RTF into paragraphs, fonts and colours; throws with one sentence when it must be refused.
 * Read to be shown only (`shownOnly`), it refuses nothing but damaged RTF: what the editor could not
 * keep is shown as well as plain paragraphs can, and hidden text stays hidden.
 */
interface Reading {
  paragraphs: Paragraph[];
  fonts: Map<number, string>;
  colours: Array<string | null>;
  /** The font text without one of its own is shown in: Word's default text look's, else \deff. */
  defaultFont: number | null;
  /** What the file's head holds that rides along with the document. */
  head: RtfHead;
}

/** Characters read, and paragraphs and runs built, between the pauses of a reading that lets the page answer meanwhile. */
const READ_STEP = 250_000;
const BUILD_STEP = 20_000;

/** The whole text read at once. */
function read(text: string, shownOnly = false): Reading {
  const steps = reading(text, shownOnly);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** The text read with a pause after every READ_STEP characters, in which `turn` lets the page answer. */
async function readWithPauses(text: string, turn: () => Promise<void>): Promise<Reading> {
  const steps = reading(text);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await turn();
  }
}

/** The control words of a carried group in order, outside its nested groups and text; for the defaults a head's group sets. */
function groupWords(rtf: string): Array<[string, number | null]> {
  const words: Array<[string, number | null]> = [];
  let depth = 0;
  for (const found of rtf.matchAll(/\\([a-zA-Z]+)(-?\d+)?|[{}]/g)) {
    if (found[0] === "{") depth += 1;
    else if (found[0] === "}") depth -= 1;
    else if (depth === 1) words.push([found[1]!, found[2] === undefined ? null : Number(found[2])]);
  }
  // The first word names the group.
  return words.slice(1);
}

/**
 * The lists (\ls) of a list table and its overrides that show something: all but those whose
 * every level is numbered "none" with a text of its number alone, nothing after it and no
 * indents of its own, and no override of a level. LibreOffice puts its headings in such a
 * list, and its own save names one the file's override table does not hold, which shows nothing.
 */
function listsShowingSomething(table: string, overrides: string): Set<number> {
  const silent = new Set<number>();
  for (const list of table.matchAll(/\{\\list\\(?:[^{}]|\{(?:[^{}]|\{[^{}]*\})*\})*\}/g)) {
    const listId = /\\listid(-?\d+)/.exec(list[0].replace(/\{\\listlevel(?:[^{}]|\{[^{}]*\})*\}/g, ""))?.[1];
    const levels = [...list[0].matchAll(/\{\\listlevel((?:[^{}]|\{[^{}]*\})*)\}/g)].map((level) => level[1]!);
    const quiet =
      levels.length > 0 &&
      levels.every((level) => {
        const own = level.replace(/\{[^{}]*\}/g, "");
        const text = /\{\\leveltext(?:\\leveltemplateid-?\d+)?\s?((?:\\'[0-9a-fA-F]{2})*);\}/.exec(level)?.[1] ?? null;
        // The first byte is the text's length; every other one must stand for a level's number (\'00 to \'08).
        const placeholders = text !== null && [...text.matchAll(/\\'([0-9a-fA-F]{2})/g)].slice(1).every((byte) => parseInt(byte[1]!, 16) <= 8);
        return (
          /\\levelnfcn?255(?![0-9])/.test(own) &&
          /\\levelfollow2(?![0-9])/.test(own) &&
          placeholders &&
          !/\\levelpicture|\\(?:fi|li|lin)-?[1-9]/.test(own)
        );
      });
    if (quiet && listId !== undefined) silent.add(Number(listId));
  }
  const shown = new Set<number>();
  for (const override of overrides.matchAll(/\{\\listoverride((?:[^{}]|\{(?:[^{}]|\{[^{}]*\})*\})*)\}/g)) {
    const body = override[1]!;
    const listId = /\\listid(-?\d+)/.exec(body)?.[1];
    const ls = /\\ls(\d+)(?![0-9])/.exec(body)?.[1];
    const count = /\\listoverridecount(\d+)/.exec(body)?.[1] ?? "0";
    if (ls === undefined) continue;
    if (listId === undefined || count !== "0" || body.includes("\\lfolevel") || !silent.has(Number(listId))) shown.add(Number(ls));
  }
  return shown;
}

/** The reader itself: yields after every READ_STEP characters and returns what it read. */
function* reading(text: string, shownOnly = false): Generator<void, Reading> {
  const start = /^(?:\u00ef\u00bb\u00bf)?\s*\{\\rtf/.exec(text);
  if (!start) throw new Error(NOT_RTF);
  // Only a cache of shared values: a reading begun meanwhile loses nothing by its clearing.
  carryChanges.clear();
  const paragraphs: Paragraph[] = [];
  const fonts = new Map<number, string>();
  const fontCodePages = new Map<number, number>();
  const colours: Array<string | null> = [];
  let defaultFont: number | null = null;
  let documentCodePage = 1252;

  const stack: Group[] = [];
  let group = null as Group | null;
  let ended = false; // the outermost group has closed
  let paragraph: Inline[] = [];
  let pending: number[] = []; // bytes waiting to be decoded in the code page of `pendingPage`
  let pendingPage = 1252;
  let skip = 0;
  // The font table entry being read.
  let fontIndex: number | null = null;
  let fontBytes: number[] = [];
  // The font's name decoded so far: a name written with \u or escaped braces is read whole.
  let fontText = "";
  let fontCharset: number | null = null;
  // A theme font word stands before the index of the entry it names.
  let fontTheme: string | null = null;
  let red: number | null = null;
  let green: number | null = null;
  let blue: number | null = null;
  let colourTheme: Array<[string, number | null]> = [];
  // The head, gathered once as its words are met; the font being read is kept whole there.
  const head = emptyHead();
  let headFont: HeadFont | null = null;
  // The style of the style sheet being read, and its name's bytes until the ";" ends it.
  let styleRead: { style: HeadStyle; bytes: number[]; ended: boolean } | null = null;
  // Where the head's section begins (\sectd), and a group carried after the text: no more text may follow it.
  let sectionSeen = false;
  let trailing = false;
  // The list table and its overrides as the file has them, and the lists in them that show nothing.
  let listTable = "";
  let listOverrides = "";
  let shownLists: Set<number> | null = null;
  // Word's default text and paragraph look (\defchp, \defpap): the look text and paragraphs
  // start from at \plain and \pard, and what of it they must state themselves.
  let defaultCharacter = plainCharacter();
  let defaultLayout = plainLayout();
  let displayFont: number | null = null;
  // The default style's fonts of other scripts, by their state ("dbch af"…); null without one.
  let defaultScripts: Readonly<Record<string, number | string>> | null = null;

  const cannotKeep = (): void => {
    if (!shownOnly) unkeepable();
  };
  const codePageOf = (font: number | null): number => {
    const index = font ?? displayFont ?? defaultFont;
    return (index !== null ? fontCodePages.get(index) : undefined) ?? documentCodePage;
  };
  const nameOf = (index: number | null): string | undefined => fonts.get(index ?? displayFont ?? defaultFont ?? -1) ?? fonts.get(defaultFont ?? -1);
  // Runs alike share one copy of their character: a long file of many short runs has only a
  // few kinds, and a copy per run made the script engine's collections pause the page.
  // The few kinds met last are looked through first, without making their key.
  const runCharacters = new Map<string, Character>();
  const recentCharacters: Character[] = [];
  let recentAt = 0;
  const runCharacter = (character: Character): Character => {
    for (const recent of recentCharacters) if (sameCharacter(recent, character)) return recent;
    const key = characterKey(character);
    let shared = runCharacters.get(key);
    if (!shared) {
      shared = { ...character };
      runCharacters.set(key, shared);
    }
    if (recentCharacters.length < 16) recentCharacters.push(shared);
    else recentCharacters[recentAt] = shared;
    recentAt = (recentAt + 1) % 16;
    return shared;
  };
  /**
   * Whether text in `character` is shown as the word processors show it: the associated fonts
   * of Latin text name its own font, and Asian or complex-script text has no associated font,
   * size, bold or italic of its own other than the editor shows.
   */
  const scriptsAgree = (character: Character, value: string): boolean => {
    const own = character.carry;
    if (own === null && defaultScripts === null) return true;
    const shown = nameOf(character.font);
    // The text's own fonts of Latin text; for other scripts its own, else the default style's.
    const named = (key: string, fallback: boolean): boolean => {
      const index = own?.[key] ?? (fallback ? defaultScripts?.[key] : undefined);
      return index === undefined || nameOf(index as number) === shown;
    };
    if (!named("af", false) || !named("hich af", false)) return false;
    // The text is looked at only where another script's look differs from the one shown.
    if (!named("dbch af", true) && ASIAN_TEXT.test(value)) return false;
    const pick = (key: string): number | string | undefined => own?.[key] ?? defaultScripts?.[key];
    const on = (key: string, mine: boolean): boolean => pick(key) === undefined || (pick(key) !== 0) === mine;
    const complexDiffers =
      !named("rtlch af", true) || !on("rtlch ab", character.bold) || !on("rtlch ai", character.italic) ||
      (pick("rtlch afs") !== undefined && pick("rtlch afs") !== character.halfPoints);
    return !(complexDiffers && COMPLEX_TEXT.test(value));
  };
  const append = (text: string): void => {
    if (!group || (group.context !== "body" && group.context !== "head text") || text === "") return;
    let value = text;
    if (CONTROL_CHARACTERS.test(value)) {
      cannotKeep();
      value = value.replace(CONTROL_CHARACTERS_ALL, "");
      if (value === "") return;
    }
    const character = group.character;
    const layout = group.layout;
    if (group.context === "head text") {
      group.collect?.(value);
      return;
    }
    if (character.unkept !== 0 || character.rtl || (character.inherited & 1) !== 0 || layout.rtl || trailing) cannotKeep();
    if (character.owedDefaults !== null && character.owedDefaults.size > 0) cannotKeep();
    if (!scriptsAgree(character, value)) cannotKeep();
    if ((character.unkept & (HIDDEN | DELETED)) !== 0) return;
    const last = paragraph.at(-1);
    // A note's text after its mark starts with the space that followed the mark: the label has it.
    if (shownOnly && typeof last === "object" && "label" in last && last.label.endsWith(" ") && value.startsWith(" ")) {
      value = value.slice(1);
      if (value === "") return;
    }
    if (last && last !== "break" && "text" in last && sameCharacter(last.character, character)) last.text += value;
    else paragraph.push({ text: value, character: runCharacter(character) });
  };
  const flush = (): void => {
    if (pending.length === 0) return;
    const bytes = Uint8Array.from(pending);
    pending = [];
    append(decoder(pendingPage)(bytes));
  };
  const fontCodePage = (): number | undefined => (fontCharset !== null ? CHARSET_CODE_PAGES[fontCharset] : undefined);
  const fontCharacters = (characters: string): void => {
    if (fontBytes.length > 0) fontText += decoder(fontCodePage() ?? documentCodePage)(Uint8Array.from(fontBytes));
    fontBytes = [];
    fontText += characters;
  };
  const commitFont = (): void => {
    if (fontIndex !== null) {
      const codePage = fontCodePage();
      if (codePage !== undefined) fontCodePages.set(fontIndex, codePage);
      fontCharacters("");
      const name = fontText.trim();
      if (name !== "") fonts.set(fontIndex, name);
      if (headFont) headFont.name = name;
    }
    headFont = null;
    fontIndex = null;
    fontBytes = [];
    fontText = "";
    fontCharset = null;
    fontTheme = null;
  };
  const byte = (value: number): void => {
    if (!group) return;
    if (skip > 0) {
      skip -= 1;
      return;
    }
    if (group.context === "fonts") {
      if (value === 0x3b) commitFont();
      else fontBytes.push(value);
    } else if (group.context === "style") {
      if (!styleRead || styleRead.ended) return;
      if (value === 0x3b) styleRead.ended = true;
      else styleRead.bytes.push(value);
    } else if (group.context === "colours") {
      if (value !== 0x3b) return;
      const automatic = red === null && green === null && blue === null;
      colours.push(automatic ? null : `rgb(${red ?? 0}, ${green ?? 0}, ${blue ?? 0})`);
      head.colours.push(automatic ? null : [red ?? 0, green ?? 0, blue ?? 0]);
      if (colourTheme.length > 0) (head.colourThemes ??= {})[head.colours.length - 1] = colourTheme;
      red = green = blue = null;
      colourTheme = [];
    } else if (group.context === "body" || group.context === "head text") {
      const page = group.context === "body" ? codePageOf(group.character.font) : documentCodePage;
      if (pending.length > 0 && page !== pendingPage) flush();
      pendingPage = page;
      pending.push(value);
    }
  };
  const isQuiet = (list: number): boolean => {
    shownLists ??= listsShowingSomething(listTable, listOverrides);
    return !shownLists.has(list);
  };
  const endParagraph = (): void => {
    const layout = group!.layout;
    const mark = group!.character;
    // Exact or at-least line spacing, lists that show a number or bullet and right-to-left
    // paragraphs have no place in the editor's paragraphs (space before and a right indent are carried, unseen).
    if (layout.unkept !== 0 || layout.rtl || trailing) cannotKeep();
    if (layout.list !== null ? !isQuiet(layout.list) : layout.listText !== null) cannotKeep();
    if (layout.line !== 0 && (!layout.multiple || layout.line < 0)) cannotKeep();
    if (layout.owed !== null) {
      // A style's paragraph features are owed by the paragraph's own words.
      const own = layout.carried.slice(0, layout.styleFrom) + layout.carried.slice(layout.styleTo);
      for (const word of own.match(CARRIED_WORD) ?? []) layout.owed.delete(featureOf(word));
      if (layout.owed.size > 0) cannotKeep();
    }
    if (layout.owedDefaults !== null) {
      for (const word of layout.carried.match(CARRIED_WORD) ?? []) layout.owedDefaults.delete(word);
      if (layout.owedDefaults.size > 0) cannotKeep();
    }
    if (mark.owedDefaults !== null && mark.owedDefaults.size > 0) cannotKeep();
    const carried = layout.styleTo > layout.styleFrom ? withStyleWords(layout, cannotKeep) : layout.carried;
    paragraphs.push({ layout: { ...layout, carried }, mark: { ...mark }, content: paragraph });
    paragraph = [];
  };

  // The file's head, read for the document to carry (rtfHead.ts): kept only as the file has it.
  /** A kept destination of the head: an information entry, or a font's panose or substitute. */
  const headGroup = (opened: Group, word: string): void => {
    if (HEAD_TIMES.has(word)) {
      const time: Array<[string, number]> = [];
      head.information.push({ name: word, time });
      opened.context = "information";
      opened.time = time;
      return;
    }
    opened.context = "head text";
    if (word === "panose" || word === "falt") {
      const font = headFont;
      if (!font) return cannotKeep();
      if (word === "panose") {
        font.panose = "";
        opened.collect = (text) => {
          font.panose += text;
          if (!/^[0-9a-fA-F]{0,40}$/.test(font.panose!)) cannotKeep();
        };
      } else {
        font.alternative = "";
        opened.collect = (text) => (font.alternative += text);
      }
      return;
    }
    const entry = { name: word, text: "" };
    head.information.push(entry);
    opened.collect = (text) => (entry.text += text);
  };
  /** A word inside the information group or a text of the head. */
  const headWord = (word: string, param: number | null): void => {
    if (TIME_WORDS.has(word)) {
      if (!group!.time || param === null) return cannotKeep();
      group!.time.push([word, param]);
    } else if (HEAD_NUMBERS.has(word)) {
      if (param !== null) head.information.push({ name: word, value: param });
    } else if (group!.context === "head text") {
      const standsFor = word === "u" && param !== null ? String.fromCharCode(param < 0 ? param + 0x10000 : param) : CHARACTER_WORDS.get(word);
      if (standsFor === undefined) return;
      flush();
      append(standsFor);
      if (word === "u") skip = group!.unicodeSkip;
    }
  };
  /** A word of the font table: the font's theme, index, family, pitch, character set and code page. */
  const fontWord = (word: string, param: number | null): void => {
    if (word === "u" && param !== null) {
      fontCharacters(String.fromCharCode(param < 0 ? param + 0x10000 : param));
      skip = group!.unicodeSkip;
    } else if (FONT_THEMES.has(word)) {
      // Word writes it before the entry's index; written back so wherever it stands.
      if (fontTheme !== null || headFont?.theme !== undefined) return cannotKeep();
      if (headFont) headFont.theme = word;
      else fontTheme = word;
    } else if (word === "f") {
      const theme = fontTheme;
      commitFont();
      fontIndex = param ?? 0;
      if (head.fonts.some((font) => font.index === fontIndex)) cannotKeep();
      headFont = { index: fontIndex, name: "", family: null, pitch: null, charset: null, codePage: null, panose: null, alternative: null };
      if (theme !== null) headFont.theme = theme;
      head.fonts.push(headFont);
    } else if (word === "fcharset") {
      fontCharset = param;
      if (headFont) headFont.charset = param;
    } else if (headFont && word === "fprq") headFont.pitch = param;
    else if (headFont && word === "cpg") headFont.codePage = param;
    // Word writes \fbidi beside the family word; held apart, so that both are written back.
    else if (headFont && word === "fbidi") headFont.bidi = true;
    else if (headFont && word.startsWith("f") && FONT_FAMILIES.has(word.slice(1))) headFont.family = word.slice(1);
  };
  /** A word of a style in the style sheet: its index and kind, or what it holds. */
  const styleWord = (word: string, param: number | null): void => {
    if (!styleRead) return;
    const { style } = styleRead;
    if (word === "u") {
      // Carried as the file has it; the name read here is only a label.
      skip = group!.unicodeSkip;
      return;
    }
    // Anything a style holds must be a word of the table that formats or places it.
    if (!styleTakes(word, param)) return cannotKeep();
    if (word === "s" || word === "cs" || word === "ts") {
      style.index = param ?? 0;
      style.kind = word === "s" ? "paragraph" : word === "cs" ? "character" : "table";
      return;
    }
    const standing = standingOf(word, param);
    // A style holding what the editor cannot carry rides along; a paragraph that takes it refuses the file.
    if (standing === "refused") style.unusable = true;
    if (standing === "harmless" || word === "pard" || word === "plain") return;
    style.words.push([word, param]);
  };
  const commitStyle = (rtf: string): void => {
    if (!styleRead) return;
    const { style, bytes } = styleRead;
    styleRead = null;
    style.name = decoder(documentCodePage)(Uint8Array.from(bytes)).trim();
    style.rtf = carriedSlice(rtf);
    if (style.kind !== "table" && head.styles!.some((other) => other.kind === style.kind && other.index === style.index)) cannotKeep();
    if (style.unusable !== true) delete style.unusable;
    head.styles!.push(style);
  };
  // The look the paragraph's style gives, which \plain takes back only in some word processors.
  let styleLook: Character | null = null;
  /**
   * A paragraph's style. Word processors differ on what of a style's look a paragraph that does
   * not state it shows: what it gives the text beyond its font and size (languages, kerning,
   * the fonts of other scripts) they show, as they do the default style's paragraph features
   * (widow control, hyphenation); its alignment, indents, spacing, line spacing, font, size,
   * emphasis and colour, and any other style's paragraph features, only some of them. So those
   * are owed by the paragraph: it must state them itself, or the file is refused (`Layout.owed`).
   */
  const applyStyle = (param: number | null): void => {
    const current = group!;
    const found = sheetStyle(head, param ?? 0);
    current.layout.style = found?.index ?? null;
    current.layout.owed = null;
    styleLook = null;
    // Without a style sheet, \s0 names the default style every paragraph has.
    if (!found) {
      if ((param ?? 0) !== 0) cannotKeep();
      return;
    }
    if (!styleUsable(head, found)) cannotKeep();
    flush();
    const before = { layout: { ...current.layout }, character: { ...current.character } };
    // The script state the style's words are written in is the style's: the paragraph's own
    // words after it are read in the state the paragraph had.
    const { rtl, script, inherited } = current.character;
    for (const link of styleChain(head, found)) {
      // Each style's words in the state its own definition starts in.
      current.character.rtl = false;
      current.character.inherited = 0;
      setScript(current.character, "low");
      for (const [word, value] of link.words) {
        // What places a style in the sheet is no formatting.
        if (RTF_WORDS.get(word)?.place === "style") continue;
        controlWord(word, value);
      }
    }
    current.character.rtl = rtl;
    current.character.inherited = inherited;
    setScript(current.character, script);
    current.character.inherited = inherited;
    // The style's carried paragraph words as the chain of styles gives them, each once.
    const layout = current.layout;
    const character = current.character;
    layout.styleFrom = before.layout.carried.length;
    layout.carried = before.layout.carried + styleParagraphWords(head, found).join("");
    layout.styleTo = layout.carried.length;
    // A style's font, first-line and left indents and space after no word processor shows on a
    // paragraph that does not state them: the paragraph keeps its own.
    layout.firstLine = before.layout.firstLine;
    layout.left = before.layout.left;
    layout.after = before.layout.after;
    character.font = before.character.font;
    styleLook = { ...character };
    const owed = new Set<string>();
    for (const key of OWED_LAYOUT) if (layout[key] !== before.layout[key]) owed.add(key);
    for (const key of CHARACTER_STATES) if (character[key] !== before.character[key]) owed.add(key);
    if (character.halfPoints !== before.character.halfPoints) owed.add("halfPoints");
    // The style's paragraph features are owed each as a whole, by the paragraph's own statement of it.
    for (const word of styleParagraphWords(head, found)) owed.add(featureOf(word));
    layout.owed = owed.size > 0 ? owed : null;
  };
  /** \plain takes back what the paragraph's style gives its text: one word processor shows the style's look then, another the plain one. */
  const plainAgain = (): void => {
    if (styleLook === null) return;
    const owed = group!.layout.owed ?? new Set<string>();
    const plain = defaultCharacter;
    for (const key of CHARACTER_STATES) if (styleLook[key] !== plain[key]) owed.add(key);
    if (styleLook.font !== plain.font) owed.add("font");
    if (styleLook.halfPoints !== plain.halfPoints) owed.add("halfPoints");
    owedCarry(styleLook, plain, owed);
    if (owed.size > 0) group!.layout.owed = owed;
  };
  /** A page, tab, language or settings word of the document: carried only from the head, before any text. */
  const documentWord = (word: string, param: number | null): void => {
    if (stack.length > 0 || paragraphs.length > 0 || paragraph.length > 0) return cannotKeep();
    (HEAD_SECTION_WORDS.has(word) ? head.section : head.document).push([word, param]);
  };
  /** Word's default text or paragraph look, carried with the head and read into what \plain and \pard start from. */
  const readDefaults = (name: string, rtf: string): void => {
    if (paragraphs.length > 0 || paragraph.length > 0) return cannotKeep();
    const probe: Group = {
      character: plainCharacter(), layout: plainLayout(), context: "body", unicodeSkip: 1, first: false, starred: false, collect: null,
      time: null, opened: 0, named: null,
    };
    const saved = group;
    group = probe;
    for (const [word, param] of groupWords(rtf)) {
      // Only what the editor shows: carried words in it are the readers' own defaults, not the file's text.
      if (RUN_WORDS.has(word) || PARAGRAPH_WORDS.has(word) || word === "loch" || word === "hich" || word === "dbch" || word === "rtlch" || word === "ltrch") continue;
      if (word === "f" && probe.character.script !== "low") continue;
      controlWord(word, param);
    }
    group = saved;
    if (name === "defchp") {
      const look = probe.character;
      // The default font and size show where text has none of its own; written back as the file leaves them.
      if (look.font !== null) displayFont = look.font;
      defaultCharacter = { ...plainCharacter(), font: null, halfPoints: look.halfPoints, unkept: look.unkept };
      const owed = new Set<string>();
      for (const key of CHARACTER_STATES) if (look[key] !== plainCharacter()[key]) owed.add(key);
      defaultCharacter.owedDefaults = owed.size > 0 ? owed : null;
      head.plainSize = look.halfPoints !== 24 ? look.halfPoints : undefined;
      if (head.plainSize === undefined) delete head.plainSize;
      if (displayFont !== null) head.plainFont = displayFont;
    } else {
      const look = probe.layout;
      const owed = new Set<string>();
      for (const key of LAYOUT_STATES) if (look[key] !== plainLayout()[key]) owed.add(key);
      if (look.unkept !== 0 || look.rtl) cannotKeep();
      defaultLayout = { ...plainLayout(), owedDefaults: owed.size > 0 ? owed : null };
    }
    // Text and paragraphs begun before it start from it too.
    const outer = stack[0] ?? group;
    if (outer) {
      outer.character = { ...defaultCharacter, owedDefaults: defaultCharacter.owedDefaults };
      outer.layout = { ...defaultLayout, owedDefaults: defaultLayout.owedDefaults && new Set(defaultLayout.owedDefaults) };
    }
  };
  /**
   * The default style (\s0), which word processors take as the document's defaults for every
   * paragraph, styled or not: what it gives beyond the plain look (alignment, line spacing,
   * emphasis, colour) some of them show on a paragraph that does not state it and others do
   * not, so every paragraph owes it, as it owes Word's default look. What else it holds (its
   * languages, widow control…) is left unstated, as the file leaves it.
   */
  const defaultStyle = (): void => {
    const style = sheetStyle(head, 0);
    if (!style) return;
    if (style.unusable || !style.words.every(([word, param]) => standingOf(word, param) !== "refused")) cannotKeep();
    const probe: Group = {
      character: plainCharacter(), layout: plainLayout(), context: "body", unicodeSkip: 1, first: false, starred: false, collect: null,
      time: null, opened: 0, named: null,
    };
    const saved = group;
    group = probe;
    for (const [word, param] of style.words) {
      if (RTF_WORDS.get(word)?.place === "style" || RUN_WORDS.has(word) || PARAGRAPH_WORDS.has(word)) continue;
      if (word === "loch" || word === "hich" || word === "dbch" || word === "rtlch" || word === "ltrch") continue;
      if (word === "f" || (word === "fs" && param === 24)) continue;
      controlWord(word, param);
    }
    // Its fonts of the other scripts, which its text shows where it names none of its own (see scriptsAgree).
    const scripts: Group = { ...probe, character: plainCharacter(), layout: plainLayout() };
    group = scripts;
    for (const [word, param] of style.words) if (SCOPED_WORDS.has(word) || word === "loch" || word === "hich" || word === "dbch" || word === "rtlch" || word === "ltrch") controlWord(word, param);
    defaultScripts = scripts.character.carry ?? {};
    group = saved;
    const look = probe.character;
    if (look.unkept !== 0) cannotKeep();
    const characterOwed = new Set(defaultCharacter.owedDefaults ?? []);
    for (const key of CHARACTER_STATES) if (look[key] !== plainCharacter()[key]) characterOwed.add(key);
    if (look.halfPoints !== plainCharacter().halfPoints) characterOwed.add("halfPoints");
    const layoutOwed = new Set(defaultLayout.owedDefaults ?? []);
    for (const key of OWED_LAYOUT) if (probe.layout[key] !== plainLayout()[key]) layoutOwed.add(key);
    defaultCharacter = { ...defaultCharacter, owedDefaults: characterOwed.size > 0 ? characterOwed : null };
    defaultLayout = { ...defaultLayout, owedDefaults: layoutOwed.size > 0 ? layoutOwed : null };
    const outer = stack[0] ?? group;
    if (outer && paragraphs.length === 0 && paragraph.length === 0) {
      outer.character = { ...outer.character, owedDefaults: defaultCharacter.owedDefaults };
      outer.layout = { ...outer.layout, owedDefaults: defaultLayout.owedDefaults && new Set(defaultLayout.owedDefaults) };
    }
  };
  /** A group carried whole has closed: it rides along where the file has it. */
  const carried = (closing: Group, parent: Group | null, rtf: string): void => {
    const name = closing.named!;
    const slice = carriedSlice(rtf);
    if (parent?.context === "styles") {
      head.styles!.push({ index: 0, kind: "group", words: [], name: "", rtf: slice });
      return;
    }
    if (name === "listtext") {
      if (!parent || parent.context !== "body") return cannotKeep();
      parent.layout.listText = slice;
      return;
    }
    const inText = paragraphs.length > 0 || paragraph.length > 0;
    if (inText && stack.length > 1) return cannotKeep();
    if (name === "defchp" || name === "defpap") readDefaults(name, slice);
    if (name === "listtable") listTable += slice;
    if (name === "listoverridetable") listOverrides += slice;
    if (inText) trailing = true;
    head.groups!.push({ place: inText ? "end" : sectionSeen ? "section" : "head", rtf: slice });
  };

  /** Sets the script state (\loch, \hich, \dbch) that the text and the associated words after it stand in. */
  const setScript = (character: Character, script: Character["script"]): void => {
    character.script = script;
    character.inherited &= ~2;
    setCarry(character, "hich", script === "high" ? "" : null);
    setCarry(character, "dbch", script === "asian" ? "" : null);
  };
  /**
   * Reads a carried run word that depends on the script state into its state's carry ("rtlch
   * af"): the associated font of any script, the associated size, bold, italic and language of
   * complex scripts only, and languages where the word processors read them alike; anything
   * else is refused, as they differ on it.
   */
  const scopedWord = (character: Character, word: string, param: number | null): void => {
    const scope = character.rtl ? "rtlch" : character.script === "high" ? "hich" : character.script === "asian" ? "dbch" : "";
    // A group that has not stated its direction: right to left for one word processor, left to right for another.
    if ((character.inherited & 1) !== 0) return cannotKeep();
    const fine =
      word === "af"
        ? scope !== "" || (character.inherited & 2) === 0
        : word === "afs" || word === "ab" || word === "ai" || word === "alang"
          ? scope === "rtlch"
          : word === "lang"
            ? scope === ""
            : word === "langfe"
              ? scope === "" || scope === "dbch"
              : true;
    if (!fine) return cannotKeep();
    setCarry(character, scope === "" ? word : `${scope} ${word}`, param ?? "");
  };

  const controlWord = (word: string, param: number | null): void => {
    // Binary data is read by length, not as RTF: refused wherever it stands.
    if (word === "bin") unkeepable();
    if (!group) return;
    const first = group.first;
    group.first = false;
    if (word !== "u") skip = 0;
    if (group.context === "ignored") return;
    if (first && group.context === "style" && RTF_DESTINATIONS.get(word)?.reads === "ride") {
      // A group of the style sheet that is no style (Word's latent styles): carried with the sheet.
      styleRead = null;
      group.context = "riding";
      group.named = word;
      return;
    }
    if (group.context === "style") {
      styleWord(word, param);
      return;
    }
    if (first) {
      const named = RTF_DESTINATIONS.get(word);
      if (named !== undefined || group.starred) {
        const riding = group.context === "riding";
        // A destination not in the table, or one refused, refuses the file; so does one that
        // stands only inside a group carried whole, met elsewhere. Shown only, the words of
        // hyperlinks, fields, text boxes and list labels are shown, and those of notes,
        // comments, headers and footers marked as such; the rest is not text.
        if (named === undefined || named.standing === "refused" || (named.place === "riding" && !riding)) cannotKeep();
        if (shownOnly && MARKED_DESTINATIONS.has(word)) {
          group.context = "body";
          group.named = word;
          const label = MARKED_DESTINATIONS.get(word)!;
          if (INLINE_MARKED.has(word)) paragraph.push({ label: `[${label}: ` });
          else {
            // A header or footer: paragraphs of its own, the first marked.
            if (paragraph.length > 0) endParagraph();
            group.layout = plainLayout();
            paragraph.push({ label: `${label}: ` });
          }
        } else if (shownOnly && SHOWN_DESTINATIONS.has(word)) group.context = "body";
        else if (riding) return;
        else if (named?.reads === "ride") {
          group.context = shownOnly ? "ignored" : "riding";
          group.named = word;
        } else if (!shownOnly && named !== undefined && named.standing === "kept" && named.place !== "document") headGroup(group, word);
        else if (named?.reads === "fonts") group.context = "fonts";
        else if (named?.reads === "styles") group.context = "styles";
        else if (named?.reads === "colours") group.context = "colours";
        else if (named?.reads === "contents" && !shownOnly) group.context = "information";
        else group.context = "ignored";
        return;
      }
    }
    // A UTF-16 code unit, written signed or unsigned; anything wider is not one.
    if (word === "u" && param !== null && (param < -0x8000 || param > 0xffff)) damaged();
    const entry = RTF_WORDS.get(word);
    if (entry === undefined || entry.standing === "refused" || !takes(entry.values, param)) cannotKeep();
    if (group.context === "riding") return;
    // A word that places a style, or stands only inside a group carried whole, means nothing in the text.
    if (group.context === "body" && (entry?.place === "riding" || entry?.place === "style")) cannotKeep();
    if (group.context === "information" || group.context === "head text") {
      if (!shownOnly) headWord(word, param);
      return;
    }
    if (group.context === "fonts") {
      fontWord(word, param);
      return;
    }
    if (!shownOnly && (HEAD_DOCUMENT_WORDS.has(word) || HEAD_SECTION_WORDS.has(word))) {
      documentWord(word, param);
      return;
    }
    if (group.context === "colours") {
      if (word === "red") red = param;
      else if (word === "green") green = param;
      else if (word === "blue") blue = param;
      // A theme colour's words, carried with its entry; nothing else stands in the colour table.
      else if (RTF_WORDS.get(word)?.place === "colour table") colourTheme.push([word, param]);
      else cannotKeep();
      return;
    }
    const on = param !== 0;
    const character = group.character;
    const layout = group.layout;
    const state = STATES.get(word);
    if (state !== undefined) {
      if (layout.owed !== null) layout.owed.delete(state);
      if (layout.owedDefaults !== null) layout.owedDefaults.delete(state);
      if (character.owedDefaults !== null && character.owedDefaults.has(state)) {
        const rest = new Set(character.owedDefaults);
        rest.delete(state);
        character.owedDefaults = rest;
      }
    }
    flush();
    const standsFor = CHARACTER_WORDS.get(word);
    if (standsFor !== undefined) {
      append(standsFor);
      return;
    }
    const bit = UNKEPT_CHARACTER.get(word);
    if (bit !== undefined) {
      character.unkept = on ? character.unkept | bit : character.unkept & ~bit;
      return;
    }
    const unless = UNKEPT_UNLESS.get(word);
    if (unless !== undefined) {
      const [flag, neutral] = unless;
      character.unkept = (param ?? neutral) !== neutral ? character.unkept | flag : character.unkept & ~flag;
      return;
    }
    const measure = LAYOUT_MEASURES.get(word);
    if (measure !== undefined) {
      layout[measure] = param ?? 0;
      // Space before and a right indent are also carried through edits, as the file has them.
      if (!PARAGRAPH_WORDS.has(word)) return;
    }
    const paragraphBit = UNKEPT_PARAGRAPH.get(word);
    if (paragraphBit !== undefined) {
      layout.unkept = on ? layout.unkept | paragraphBit : layout.unkept & ~paragraphBit;
      return;
    }
    if (SCOPED_WORDS.has(word) || word === "lang") {
      scopedWord(character, word, param);
      return;
    }
    if (word === "ls") layout.list = param;
    if (word === "ltrpar") layout.rtl = false;
    if (carryWord(word, param, character, layout)) return;
    switch (word) {
      case "u":
        if (param !== null) append(String.fromCharCode(param < 0 ? param + 0x10000 : param));
        skip = group.unicodeSkip;
        return;
      case "par":
        if (group.named !== null && INLINE_MARKED.has(group.named)) {
          // A note's paragraphs stay in the paragraph it stands in, shown only.
          paragraph.push("break");
          return;
        }
        endParagraph();
        return;
      case "page":
      case "sect":
      case "column":
      case "row":
        // Shown only: a break, or a table row, ends the paragraph it stands in.
        if (paragraph.length > 0) endParagraph();
        return;
      case "cell":
        if (shownOnly) append("\t");
        return;
      case "line":
        paragraph.push("break");
        return;
      case "ansicpg":
        if (param !== null && param > 0) documentCodePage = param;
        break;
      case "mac":
        documentCodePage = 10000;
        break;
      case "s":
        applyStyle(param);
        return;
      case "cs":
        // Character styles are carried in the style sheet, not applied to text.
        cannotKeep();
        return;
      case "deff":
        defaultFont = param;
        head.defaultFont = param;
        break;
      case "sectd":
        if (stack.length === 0 && paragraphs.length === 0 && paragraph.length === 0) sectionSeen = true;
        break;
      case "uc":
        if (param !== null && param >= 0) group.unicodeSkip = param;
        break;
      case "plain":
        group.character = { ...defaultCharacter };
        if (group.layout.style !== null) plainAgain();
        break;
      case "pard":
        group.layout = { ...defaultLayout, owedDefaults: defaultLayout.owedDefaults && new Set(defaultLayout.owedDefaults) };
        styleLook = null;
        break;
      case "b":
      case "i":
      case "fs":
        // Under \rtlch these are the complex script's own, which word processors read apart.
        if (character.rtl || (character.inherited & 1) !== 0) cannotKeep();
        if (word === "b") character.bold = on;
        else if (word === "i") character.italic = on;
        else if (param !== null && param > 0) {
          character.halfPoints = param;
          character.sizeStated = true;
        }
        break;
      case "f":
        // The font of Latin text only in the low-ANSI state; in another it names another script's.
        if (character.rtl || character.script !== "low" || character.inherited !== 0) cannotKeep();
        character.font = param;
        break;
      case "highlight":
      case "cb":
        character.background = param ?? 0;
        setCarry(character, "chcbpat", null);
        break;
      case "rtlch":
      case "ltrch":
        character.rtl = word === "rtlch";
        character.inherited &= ~1;
        break;
      case "loch":
        setScript(character, "low");
        break;
      case "hich":
        setScript(character, "high");
        break;
      case "dbch":
        setScript(character, "asian");
        break;
      case "rtlpar":
        layout.rtl = true;
        break;
      case "cols":
        if (param !== null && param > 1) cannotKeep();
        break;
      case "ql":
        layout.align = "left";
        break;
      case "qc":
        layout.align = "center";
        break;
      case "qr":
        layout.align = "right";
        break;
      case "qj":
        layout.align = "justify";
        break;
      case "slmult":
        layout.multiple = on && param !== null;
        break;
      case "ftnalt":
        // Shown only: a note that is an endnote.
        for (let at = paragraph.length - 1; at >= 0; at -= 1) {
          const inline = paragraph[at]!;
          if (typeof inline === "object" && "label" in inline) {
            if (inline.label.startsWith("[Footnote")) paragraph[at] = { label: "[Endnote: " };
            break;
          }
        }
        break;
    }
  };

  const length = text.length;
  let i = start[0].length - "{\\rtf".length;
  let pause = i + READ_STEP;
  while (i < length) {
    if (i >= pause) {
      pause = i + READ_STEP;
      yield;
    }
    const c = text.charCodeAt(i);
    if (ended) {
      // After the document's last "}" only line ends, spaces and padding may follow.
      if (c !== 0x0d && c !== 0x0a && c !== 0x20 && c !== 0x09 && c !== 0) damaged();
      i += 1;
    } else if (c === 0x7b) {
      flush();
      skip = 0;
      const parent: Group | null = group;
      if (parent) stack.push(parent);
      if (parent?.context === "style") cannotKeep();
      group = parent
        ? {
            // A group starts in the left-to-right, low-ANSI state in one word processor and
            // takes its parent's in another: what it takes is marked, not read as either.
            character:
              parent.character.rtl || parent.character.script !== "low"
                ? { ...parent.character, rtl: false, script: "low", inherited: parent.character.inherited | (parent.character.rtl ? 1 : 0) | (parent.character.script !== "low" ? 2 : 0) }
                : { ...parent.character },
            // What a paragraph owes is stated in the paragraph itself, not only in a group inside it.
            layout:
              parent.layout.owed === null && parent.layout.owedDefaults === null
                ? { ...parent.layout }
                : { ...parent.layout, owed: parent.layout.owed && new Set(parent.layout.owed), owedDefaults: parent.layout.owedDefaults && new Set(parent.layout.owedDefaults) },
            context: parent.context,
            unicodeSkip: parent.unicodeSkip,
            first: true, starred: false, collect: parent.collect, time: parent.time, opened: i, named: parent.context === "body" ? parent.named : null,
          }
        : {
            character: plainCharacter(), layout: plainLayout(), context: "body", unicodeSkip: 1, first: true, starred: false, collect: null, time: null,
            opened: i, named: null,
          };
      if (parent?.context === "styles") {
        // A style of the style sheet: its words are read from a plain paragraph.
        group.context = "style";
        group.character = plainCharacter();
        group.layout = plainLayout();
        styleRead = { style: { index: 0, kind: "paragraph", words: [], name: "" }, bytes: [], ended: false };
      }
      i += 1;
    } else if (c === 0x7d) {
      flush();
      skip = 0;
      const closing = group;
      const parent = stack.at(-1) ?? null;
      if (closing?.context === "fonts" && parent?.context !== "fonts") commitFont();
      if (closing?.context === "style" && parent?.context === "styles") commitStyle(text.slice(closing.opened, i + 1));
      if (closing?.context === "styles" && parent?.context !== "styles" && !shownOnly) defaultStyle();
      if (closing?.context === "riding" && parent?.context !== "riding") carried(closing, parent, text.slice(closing.opened, i + 1));
      if (shownOnly && closing?.named && closing.named !== parent?.named && MARKED_DESTINATIONS.has(closing.named)) {
        // The end of a note's or comment's words; a header or footer ends its last paragraph.
        if (INLINE_MARKED.has(closing.named)) paragraph.push({ label: "]" });
        else if (paragraph.some((inline) => typeof inline !== "object" || !("label" in inline))) endParagraph();
        else paragraph = [];
      }
      if (stack.length === 0) {
        // The document's last paragraph mark ends the last paragraph; only text after it makes another.
        if (paragraph.length > 0) endParagraph();
        ended = true;
      }
      group = stack.pop() ?? null;
      i += 1;
    } else if (c === 0x5c) {
      if (i + 1 >= length) damaged();
      const next = text.charCodeAt(i + 1);
      if (isLetter(next)) {
        let end = i + 1;
        while (end < length && isLetter(text.charCodeAt(end))) end += 1;
        if (end - (i + 1) > 32) damaged();
        const word = text.slice(i + 1, end);
        let param: number | null = null;
        let digits = end;
        if (text.charCodeAt(digits) === 0x2d && isDigit(text.charCodeAt(digits + 1))) digits += 1;
        let numberEnd = digits;
        while (numberEnd < length && isDigit(text.charCodeAt(numberEnd))) numberEnd += 1;
        if (numberEnd > digits) {
          // A parameter is a signed 32-bit number; a longer one is not RTF.
          if (numberEnd - digits > 10) damaged();
          param = Number(text.slice(end, numberEnd));
          if (param > 2147483647 || param < -2147483648) damaged();
          end = numberEnd;
        }
        i = text.charCodeAt(end) === 0x20 ? end + 1 : end;
        controlWord(word, param);
      } else if (next === 0x27) {
        const high = hexValue(text.charCodeAt(i + 2));
        const low = hexValue(text.charCodeAt(i + 3));
        if (high < 0 || low < 0) damaged();
        i += 4;
        if (group) group.first = false;
        byte(high * 16 + low);
      } else if (next === 0x0d || next === 0x0a) {
        i += 2;
        controlWord("par", null);
      } else if (next === 0x2a) {
        i += 2;
        if (group?.first) group.starred = true;
      } else {
        i += 2;
        if (group) group.first = false;
        skip = 0;
        if ((group?.context === "body" || group?.context === "riding") && !RTF_SYMBOLS.has(text[i - 1]!)) cannotKeep();
        const symbol = CHARACTER_SYMBOLS.get(text[i - 1]!);
        if (symbol !== undefined && group?.context === "fonts") fontCharacters(symbol);
        else if (symbol !== undefined) {
          flush();
          append(symbol);
        }
      }
    } else if (c === 0x0d || c === 0x0a) {
      i += 1;
    } else if (c < 0x80 && skip === 0 && pending.length === 0 && group?.context === "body") {
      // A run of plain ASCII text reads the same in every code page: taken whole, not byte by byte.
      let end = i + 1;
      for (; end < length; end += 1) {
        const d = text.charCodeAt(end);
        if (d >= 0x80 || d === 0x5c || d === 0x7b || d === 0x7d || d === 0x0d || d === 0x0a) break;
      }
      group.first = false;
      append(text.slice(i, end));
      i = end;
    } else if (group?.context === "riding" || group?.context === "ignored") {
      // Text of a group carried whole or not read (a theme's data): passed over at once.
      let end = i + 1;
      while (end < length) {
        const d = text.charCodeAt(end);
        if (d === 0x5c || d === 0x7b || d === 0x7d) break;
        end += 1;
      }
      group.first = false;
      skip = 0;
      i = end;
    } else {
      i += 1;
      if (group) group.first = false;
      byte(c & 0xff);
    }
  }
  // A group left open means the file was cut short or is not RTF.
  if (!ended) damaged();
  return { paragraphs, fonts, colours, defaultFont: displayFont ?? defaultFont, head };
}

// The features carried through (rtf/carried.ts): read into the character and layout state
// while reading, and made into the editor's attributes, colours resolved, once per kind.

/** A carried paragraph word as the layout holds it. */
const CARRIED_WORD = /\\[a-z]+(-?\d+)?/g;
const wordName = (word: string): string => /^\\([a-z]+)/.exec(word)![1]!;

/**
 * A paragraph's carried words with those its style gave: the style's first, then the
 * paragraph's own less those that only restate the style's. Tab stops, borders or shading of
 * its own beside other ones of its style are refused (`refuse`): word processors differ on
 * whether they replace the style's or add to them.
 */
function withStyleWords(layout: Layout, refuse: () => void): string {
  const carried = layout.carried;
  const style = carried.slice(layout.styleFrom, layout.styleTo).match(CARRIED_WORD) ?? [];
  let own: string[] = (carried.slice(0, layout.styleFrom) + carried.slice(layout.styleTo)).match(CARRIED_WORD) ?? [];
  for (const family of ADDING_FAMILIES) {
    const given = style.filter((word) => family(wordName(word)));
    const stated = own.filter((word) => family(wordName(word)));
    if (given.length === 0 || stated.length === 0) continue;
    if (stated.join("") !== given.join("")) refuse();
    own = own.filter((word) => !family(wordName(word)));
  }
  const given = new Set(style);
  return style.join("") + own.filter((word) => !given.has(word) || ADDING_FAMILIES.some((family) => family(wordName(word)))).join("");
}

/** The carried run words a style gives that the text has not (underline, strike and colour are owed as such). */
function owedCarry(style: Character, text: Character, owed: Set<string>): void {
  for (const word of new Set([...Object.keys(style.carry ?? {}), ...Object.keys(text.carry ?? {})])) {
    if (word !== "ul" && word !== "striked" && word !== "cf" && word !== "chcbpat" && style.carry?.[word] !== text.carry?.[word]) owed.add(`carry ${word}`);
  }
}

/** Reads a carried run or paragraph word into the state; false for any other word. */
function carryWord(word: string, param: number | null, character: Character, layout: Layout): boolean {
  if (PARAGRAPH_WORDS.has(word)) {
    layout.carried += `\\${word}${param ?? ""}`;
    return true;
  }
  const on = param !== 0;
  if (RUN_WORDS.has(word) || RUN_COLOUR_WORDS.has(word)) {
    // \noproof, \cgrid, \ab and \ai may stand alone ("" here): written back so.
    setCarry(character, word, param ?? "");
  } else if (UNDERLINE_KINDS.has(word)) {
    character.underline = on;
    setCarry(character, "ul", on ? word : null);
  } else if (word === "ul" || word === "ulnone") {
    character.underline = word === "ul" && on;
    setCarry(character, "ul", null);
  } else if (word === "cf") {
    // A word processor keeps an automatic colour written as \cf0 apart from none written.
    character.colour = param ?? 0;
    setCarry(character, "cf", character.colour === 0 ? 0 : null);
  } else if (word === "chcbpat") {
    // So too no shading written as \chcbpat0 (a shading marker a word processor keeps), and a
    // background written as shading rather than as a highlight, which it keeps apart.
    character.background = param ?? 0;
    setCarry(character, "chcbpat", character.background === 0 ? 0 : "");
  } else if (word === "strike" || word === "striked") {
    character.strike = on;
    setCarry(character, "striked", word === "striked" && on ? 1 : null);
  } else {
    return false;
  }
  return true;
}

type CarryState = Pick<Character, "carry" | "carryKey">;
// Each change of carried features met, from the state before it to the state after: a file
// that writes \lang on every run makes a handful of states, each built once and shared.
const carryChanges = new Map<string, CarryState>();

/** Sets one carried run feature (null: takes it away); the states are shared, never changed. */
function setCarry(character: Character, word: string, value: number | string | null): void {
  if ((character.carry?.[word] ?? null) === value) return;
  const change = `${character.carryKey}|${word}=${value}`;
  let state = carryChanges.get(change);
  if (state === undefined) {
    const next: Record<string, number | string> = { ...character.carry };
    if (value === null) delete next[word];
    else next[word] = value;
    const words = Object.keys(next).sort();
    state = { carry: words.length > 0 ? next : null, carryKey: words.map((key) => `${key}=${next[key]}`).join(";") };
    carryChanges.set(change, state);
  }
  character.carry = state.carry;
  character.carryKey = state.carryKey;
}

const colourAt = (colours: Array<string | null>, index: number): string | null => (index > 0 ? (colours[index] ?? null) : null);

/** How a reading names its fonts: the first index each name stands at in the font table, as the writer finds a font by its name. */
type FontIndexes = ReadonlyMap<string, number>;

/**
 * A run's carried features as the text style holds them; the underline and strike kinds only
 * while there is one. A font or size the file leaves to its reader is carried as none of its
 * own (null), and a font the file names by an index its name alone would not find (a theme
 * font beside a plain one of the same name) by that index.
 */
function runCarry(character: Character, colours: Array<string | null>, underline: boolean, strike: boolean, fonts: Map<number, string>, indexes: FontIndexes): RunCarry | null {
  const run: Record<string, number | string | null> = {};
  let any = false;
  if (character.font === null) {
    run.f = null;
    any = true;
  } else {
    const name = fonts.get(character.font);
    if (name !== undefined && indexes.get(name) !== character.font) {
      run.f = character.font;
      any = true;
    }
  }
  if (!character.sizeStated) {
    run.fs = null;
    any = true;
  }
  for (const [word, param] of Object.entries(character.carry ?? {})) {
    if ((word === "ul" && !underline) || (word === "striked" && !strike)) continue;
    run[word] = RUN_COLOUR_WORDS.has(word) ? colourAt(colours, param as number) : param === "" ? null : param;
    any = true;
  }
  return any ? run : null;
}

/** A paragraph's carried words and its mark's carried run features; null when it has none. */
function paragraphCarry(layout: Layout, mark: Character, colours: Array<string | null>, fonts: Map<number, string>, indexes: FontIndexes): ParagraphCarry | null {
  const words: Array<[string, number | string | null]> = [];
  for (const [, word, param] of layout.carried.matchAll(/\\([a-z]+)(-?\d+)?/g)) {
    const value = param === undefined ? null : Number(param);
    // A list's label goes before the list it labels, as the file has it.
    if (word === "ls" && layout.listText !== null) words.push(["listtext", layout.listText]);
    words.push([word!, COLOUR_WORDS.has(word!) ? colourAt(colours, value ?? 0) : value]);
  }
  // The mark's own underline and strike are not kept, nor then their kinds.
  const markCarry = runCarry(mark, colours, false, false, fonts, indexes);
  return words.length > 0 || markCarry !== null ? { words, mark: markCarry } : null;
}

/** The font name of a character state: its own font, else the document's default; undefined when neither names a plain one. */
const fontName = (character: Character, fonts: Map<number, string>, defaultFont: number | null): string | undefined => {
  const name = fonts.get(character.font ?? -1) ?? fonts.get(defaultFont ?? -1);
  return name !== undefined && isPlainStyleValue("font", name) ? name : undefined;
};

/** A run's font, size and colours as style values, plain values only; null where it has none. */
function characterValues(character: Character, font: string | undefined, colours: Array<string | null>) {
  return {
    fontFamily: font ?? null,
    fontSize: `${character.halfPoints / 2}pt`,
    color: (character.colour > 0 ? colours[character.colour] : null) ?? null,
    backgroundColor: (character.background > 0 ? colours[character.background] : null) ?? null,
  };
}

/**
 * What carried run features say of the font and size a text has (which font of the file, and
 * whether a size of its own), as text; null where they say more, which a run keeps as its own.
 */
function lookKey(carry: RunCarry | null): string | null {
  if (carry === null) return "";
  let key = "";
  for (const word in carry) {
    if (word === "f") key += `f${carry.f}`;
    else if (word === "fs") key += "s";
    else return null;
  }
  return key;
}
/** The paragraph mark's: only its font and size count, whatever else it carries. */
const markLookKey = (carry: RunCarry | null): string => (carry === null ? "" : `${"f" in carry ? `f${carry.f}` : ""}${"fs" in carry ? "s" : ""}`);

/**
 * Whether a run only restates its paragraph's look (the paragraph mark's font and size, no
 * colours, nothing carried but what the font and size are carried as, which `runLook` and
 * `markLook` give as lookKey and markLookKey): it then has no text style of its own and takes
 * that look from the paragraph, in the editor, the preview and what is written back, so a long
 * file of many runs draws an element fewer for each.
 */
function restatesParagraph(run: ReturnType<typeof characterValues>, runLook: string | null, paragraph: Character, paragraphFont: string | undefined, markLook: string): boolean {
  return (
    run.fontFamily === (paragraphFont ?? null) &&
    run.fontSize === `${paragraph.halfPoints / 2}pt` &&
    run.color === null &&
    run.backgroundColor === null &&
    runLook === markLook
  );
}

/** The style text of a run's font, size and colours, plain values only. */
function characterStyleText({ fontFamily, fontSize, color, backgroundColor }: ReturnType<typeof characterValues>): string {
  const declarations: string[] = [];
  if (fontFamily) declarations.push(`font-family: ${fontFamily}`);
  declarations.push(`font-size: ${fontSize}`);
  if (color) declarations.push(`color: ${color}`);
  if (backgroundColor) declarations.push(`background-color: ${backgroundColor}`);
  return declarations.join("; ");
}

/** The first index of each font name in the head's font table, as the writer finds fonts by name. */
function fontIndexes(head: RtfHead): Map<string, number> {
  const indexes = new Map<string, number>();
  for (const font of head.fonts) if (!indexes.has(font.name)) indexes.set(font.name, font.index);
  return indexes;
}

/**
 * Whether the writer, given no head, would write this file's font table and default font as
 * the file has them: Georgia at 0, then the fonts in the order the document first uses them,
 * each under the next index. Otherwise the table rides along, so that no index changes.
 */
function fontTableIsOwn(head: RtfHead, used: string[]): boolean {
  const own = ["Georgia", ...used.filter((name) => name !== "Georgia")];
  return (
    (head.defaultFont === null || head.defaultFont === 0) &&
    head.fonts.length === own.length &&
    head.fonts.every((font, at) => font.index === at && font.name === own[at])
  );
}

/**
 * The editor document of foreign RTF, built straight from the reader's paragraphs with the
 * values the editor's own reading of renderRtf's HTML gives: no HTML is built or parsed, which
 * at the size limit saves seconds. Pauses for `turn` every so often, so the page answers while
 * a long file is read. Throws as renderRtf does.
 */
export async function foreignEditorDocument(text: string, turn: () => Promise<void> = async () => {}): Promise<EditorNode> {
  const { paragraphs, fonts, colours, defaultFont, head } = await readWithPauses(text, turn);
  const indexes = fontIndexes(head);
  const blocks: EditorNode[] = [];
  // The fonts in the order the document first uses them, as the writer would list them.
  const used: string[] = [];
  const seen = new Set<string>();
  const use = (name: unknown): void => {
    if (typeof name === "string" && name !== "" && !seen.has(name)) {
      seen.add(name);
      used.push(name);
    }
  };
  // Runs alike share one marks array: a long file of many short runs has only a few kinds, and
  // the editor's nodes built from them then share their marks too.
  const markSets = new Map<string, NonNullable<EditorNode["marks"]>>();
  const marksOf = (character: Character): NonNullable<EditorNode["marks"]> => {
    // In the order of the editor's schema, as its own documents hold them.
    const textStyle: Record<string, unknown> = { ...characterValues(character, fontName(character, fonts, defaultFont), colours), lineHeight: null };
    const rtfRun = runCarry(character, colours, character.underline, character.strike, fonts, indexes);
    if (rtfRun !== null) textStyle.rtfRun = rtfRun;
    const marks: NonNullable<EditorNode["marks"]> = [{ type: "textStyle", attrs: textStyle }];
    if (character.bold) marks.push({ type: "bold" });
    if (character.italic) marks.push({ type: "italic" });
    if (character.strike) marks.push({ type: "strike" });
    if (character.underline) marks.push({ type: "underline" });
    const key = JSON.stringify(marks);
    const found = markSets.get(key);
    if (found) return found;
    markSets.set(key, marks);
    return marks;
  };
  const characterMarks = new Map<Character, NonNullable<EditorNode["marks"]>>();
  // Each kind of run's look key, worked out once (see restatesParagraph).
  const markLooks = new Map<NonNullable<EditorNode["marks"]>, string | null>();
  const withoutStyle = new Map<NonNullable<EditorNode["marks"]>, NonNullable<EditorNode["marks"]>>();
  const paragraphCarries = new Map<string, ParagraphCarry | null>();
  let built = 0;
  let pause = BUILD_STEP;
  for (const { layout, mark, content } of paragraphs) {
    // Paragraphs of many runs cost as much as many paragraphs: the pause counts both.
    built += 1 + content.length;
    if (built >= pause) {
      pause = built + BUILD_STEP;
      await turn();
    }
    const children: EditorNode[] = [];
    let lastMarks: EditorNode["marks"] | null = null;
    const paragraphFont = fontName(mark, fonts, defaultFont);
    use(paragraphFont);
    const carryKey = `${layout.carried}|${layout.listText}|${mark.carryKey}|${mark.font}|${mark.sizeStated}`;
    let rtfParagraph = paragraphCarries.get(carryKey);
    if (rtfParagraph === undefined) {
      rtfParagraph = paragraphCarry(layout, mark, colours, fonts, indexes);
      paragraphCarries.set(carryKey, rtfParagraph);
    }
    const markLook = markLookKey(rtfParagraph?.mark ?? null);
    for (const inline of content) {
      if (inline === "break") {
        children.push({ type: "hardBreak" });
        lastMarks = null;
        continue;
      }
      if ("label" in inline) continue;
      const { character } = inline;
      let marks = characterMarks.get(character);
      if (!marks) {
        marks = marksOf(character);
        characterMarks.set(character, marks);
      }
      const style = (marks[0] as { attrs: ReturnType<typeof characterValues> & { rtfRun?: RunCarry } }).attrs;
      let runLook = markLooks.get(marks);
      if (runLook === undefined) {
        runLook = lookKey(style.rtfRun ?? null);
        markLooks.set(marks, runLook);
      }
      if (restatesParagraph(style, runLook, mark, paragraphFont, markLook)) {
        let unstyled = withoutStyle.get(marks);
        if (!unstyled) {
          unstyled = marks.slice(1);
          withoutStyle.set(marks, unstyled);
        }
        marks = unstyled;
      } else use(style.fontFamily);
      // Runs that differ only in what the editor does not keep are one text, as the editor holds them.
      const last = children.at(-1);
      if (marks === lastMarks && last) last.text = (last.text ?? "") + inline.text;
      else children.push(marks.length > 0 ? { type: "text", text: inline.text, marks } : { type: "text", text: inline.text });
      lastMarks = marks;
    }
    const block: EditorNode = {
      type: "paragraph",
      attrs: {
        textAlign: layout.align,
        lineHeight: layout.line !== 0 ? `${layout.line / 240}` : null,
        textIndent: layout.firstLine !== 0 ? `${layout.firstLine / 20}pt` : null,
        leftIndent: layout.left !== 0 ? `${layout.left / 20}pt` : null,
        fontFamily: paragraphFont ?? null,
        fontSize: `${mark.halfPoints / 2}pt`,
        // Written even when zero: the editor's own paragraph gap is not the file's.
        paragraphSpacing: `${layout.after / 20}pt`,
      },
    };
    if (layout.style !== null) block.attrs!.rtfStyle = layout.style;
    if (rtfParagraph !== null) block.attrs!.rtfParagraph = rtfParagraph;
    if (children.length > 0) block.content = children;
    blocks.push(block);
  }
  if (blocks.length === 0) blocks.push({ type: "paragraph", attrs: { ...EMPTY_PARAGRAPH } });
  // The head rides along with the document, written back as it was; a file with nothing in it
  // the editor's own writing would not give reads as any other document.
  if (!(headMatters(head) || !fontTableIsOwn(head, used))) return { type: "doc", content: blocks };
  const document: EditorNode = { type: "doc", attrs: { rtfHead: head }, content: blocks };
  // What is read into the head is what the writer writes back: a head it would not is refused here, not lost on saving.
  if (headOf(document) === null) throw new Error(UNKEEPABLE_RTF);
  return document;
}

const EMPTY_PARAGRAPH = {
  textAlign: null,
  lineHeight: null,
  textIndent: null,
  leftIndent: null,
  fontFamily: null,
  fontSize: null,
  paragraphSpacing: null,
  rtfParagraph: null,
};

/**
 * HTML of plain paragraphs for foreign RTF; "<p></p>" when it has none. Throws with one sentence for
 * RTF that must be refused; to be shown only (a preview), it refuses only damaged RTF, and marks the
 * words of notes, comments, headers and footers as such.
 */
export function renderRtf(text: string, shownOnly = false): string {
  const { paragraphs, fonts, colours, defaultFont, head } = read(text, shownOnly);
  const indexes = fontIndexes(head);
  // Runs alike share one character: what each carries is worked out once.
  const carries = new Map<Character, string | null>();
  const inert = new DOMParser().parseFromString("<!doctype html><body></body>", "text/html");
  for (const { layout, mark, content } of paragraphs) {
    const element = inert.createElement("p");
    // The paragraph carries its mark's font and size, so that a save writes them for the
    // paragraph mark and its line breaks rather than the editor's own paragraph defaults.
    const declarations = [`text-align: ${layout.align}`];
    if (layout.firstLine !== 0) declarations.push(`text-indent: ${layout.firstLine / 20}pt`);
    // Padding rather than margin: a first line pulled back past the indent stays inside the box.
    if (layout.left !== 0) declarations.push(`padding-left: ${layout.left / 20}pt`);
    if (layout.right !== 0) declarations.push(`padding-right: ${layout.right / 20}pt`);
    if (layout.before !== 0) declarations.push(`margin-top: ${layout.before / 20}pt`);
    // Space after is written even when zero: the editor's own paragraph gap is not the file's.
    declarations.push(`margin-bottom: ${layout.after / 20}pt`);
    if (layout.line !== 0) declarations.push(`line-height: ${layout.line / 240}`);
    // Spaces and tabs are text: shown as they are wherever this HTML is shown.
    declarations.push("white-space: pre-wrap");
    const markFont = fontName(mark, fonts, defaultFont);
    if (markFont) declarations.push(`font-family: ${markFont}`);
    declarations.push(`font-size: ${mark.halfPoints / 2}pt`);
    element.setAttribute("style", declarations.join("; "));
    const markLook = markLookKey(runCarry(mark, colours, false, false, fonts, indexes));
    for (const inline of content) {
      if (inline === "break") {
        element.append(inert.createElement("br"));
        continue;
      }
      if ("label" in inline) {
        // What the words after it are, in the file's own terms: a small label, text only.
        const label = inert.createElement("small");
        label.textContent = inline.label;
        element.append(label);
        continue;
      }
      const { character } = inline;
      const values = characterValues(character, fontName(character, fonts, defaultFont), colours);
      let runLook = carries.get(character);
      if (runLook === undefined) {
        runLook = lookKey(runCarry(character, colours, character.underline, character.strike, fonts, indexes));
        carries.set(character, runLook);
      }
      let holder: Node = inert.createTextNode(inline.text);
      if (!restatesParagraph(values, runLook, mark, markFont, markLook)) {
        const span = inert.createElement("span");
        span.setAttribute("style", characterStyleText(values));
        span.append(holder);
        holder = span;
      }
      const wraps: Array<[boolean, string]> = [
        [character.bold, "strong"],
        [character.italic, "em"],
        [character.underline, "u"],
        [character.strike, "s"],
      ];
      for (const [applies, tag] of wraps) {
        if (!applies) continue;
        const wrapper = inert.createElement(tag);
        wrapper.append(holder);
        holder = wrapper;
      }
      element.append(holder);
    }
    inert.body.append(element);
  }
  return inert.body.childElementCount === 0 ? "<p></p>" : inert.body.innerHTML;
}
