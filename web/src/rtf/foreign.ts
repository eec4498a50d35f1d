// RTF from other programs, read into plain editor HTML: paragraphs with their alignment,
// first-line and left indents, space after and proportional line spacing, and runs with bold,
// italic, underline, strike-through and the character styles the editor keeps as text style
// (font, size, colour, background) where their values are plain. Text, spaces and tabs
// included, is kept as it is. Text without a font of its own takes the document's default
// font (\deff), sizes keep their half points, and the document's last paragraph mark ends the
// last paragraph rather than starting another. Every control word, symbol and destination is
// looked up in the closed table (rtfTable.ts): what it refuses, or does not hold, refuses the
// file (UNKEEPABLE_RTF), as does content the editor cannot hold, and RTF that is not well
// formed is refused as NOT_RTF: nothing is dropped or guessed at. One pass over the text, so
// the cost grows with its length. The HTML is built in an inert document from DOMParser,
// never in the live page. The file's head (page settings, information, font, colour and style
// tables) is gathered as it is met into the document's `rtfHead`, which `toRTF` writes back.
import { UNKEEPABLE_RTF } from "./rtfConverter";
import { isPlainStyleValue } from "./styleValues";
import { RTF_DESTINATIONS, RTF_SYMBOLS, standingOf } from "./rtfTable";
import {
  emptyHead, FONT_FAMILIES, HEAD_DOCUMENT_WORDS, HEAD_NUMBERS, HEAD_SECTION_WORDS, HEAD_TIMES, headMatters, paragraphStyle,
  styleTakes, styleWords, TIME_WORDS, type HeadFont, type HeadStyle, type RtfHead,
} from "./rtfHead";
import { COLOUR_WORDS, PARAGRAPH_WORDS, RUN_WORDS, UNDERLINE_KINDS, type ParagraphCarry, type RunCarry } from "./carried";
import { windows1252 } from "../library/decodeText";
import type { EditorNode } from "../records";

/** The refusal for text that is not well-formed RTF. */
export const NOT_RTF = "Invalid RTF document.";

interface Character {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  /** Font table index; null means the document's default font. */
  font: number | null;
  halfPoints: number;
  /** Colour table indexes; 0 is the automatic colour (none). */
  colour: number;
  background: number;
  /** Bits of UNKEPT_CHARACTER switched on: text shown with any of them refuses the file. */
  unkept: number;
  /** Right-to-left text (\rtlch after any \ltrch). */
  rtl: boolean;
  /** The script class that \af and \afs name a font for (\loch, \hich, \dbch, \rtlch). */
  script: "low" | "high" | "asian" | "complex";
  /** An Asian or a complex-script font or size was named: the editor holds one font per run. */
  asianFont: boolean;
  complexFont: boolean;
  /** Carried run features (languages, kerning, underline kind and colour, double strike), colours as indexes; shared until changed. */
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
  list: boolean;
  /** Paragraph features the editor cannot hold that are switched on (automatic or contextual spacing). */
  unkept: number;
  /** The paragraph's style of the style sheet (\s); null for none. */
  style: number | null;
  /**
   * What the paragraph's style sets that the paragraph has not stated itself since naming it:
   * word processors differ on whether the style or the paragraph's defaults then hold, so a
   * paragraph ended with any of it refuses the file. Null while nothing is owed.
   */
  owed: Set<string> | null;
  /** The carried paragraph words in the file's order, as RTF ("\\tqr\\tx9000"). */
  carried: string;
}

// "information": text that is not the document's, whose words are still looked up in the table;
// "head text": text of the file's head (an information entry, a font's panose or substitute),
// gathered for `Group.collect`.
// "styles": the style sheet, whose groups are its styles ("style").
type Context = "body" | "fonts" | "colours" | "information" | "head text" | "styles" | "style" | "ignored";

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
}

type Inline = { text: string; character: Character } | "break";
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
  colour: 0,
  background: 0,
  unkept: 0,
  rtl: false,
  script: "low",
  asianFont: false,
  complexFont: false,
  carry: null,
  carryKey: "",
});
const plainLayout = (): Layout => ({
  align: "left", firstLine: 0, left: 0, right: 0, before: 0, after: 0, line: 0, multiple: false, rtl: false, list: false, unkept: 0,
  style: null,
  owed: null,
  carried: "",
});

// What each word states of a paragraph or its text, for what a paragraph owes its style.
const STATES = new Map<string, string>([
  ["ql", "align"], ["qc", "align"], ["qr", "align"], ["qj", "align"], ["fi", "firstLine"], ["li", "left"], ["lin", "left"],
  ["sa", "after"], ["sl", "line"], ["slmult", "multiple"], ["b", "bold"], ["i", "italic"], ["ul", "underline"],
  ["ulnone", "underline"], ["strike", "strike"], ["f", "font"], ["fs", "halfPoints"], ["cf", "colour"],
  ["cb", "background"], ["chcbpat", "background"], ["highlight", "background"],
]);
// A style's carried run words are owed each under its own name, its underline and strike kinds as the underline and strike.
for (const word of [...RUN_WORDS.keys(), "ulc"]) STATES.set(word, `carry ${word}`);
for (const word of UNDERLINE_KINDS) STATES.set(word, "underline");
STATES.set("striked", "strike");
const LAYOUT_STATES = ["align", "firstLine", "left", "after", "line", "multiple"] as const;
const CHARACTER_STATES = ["bold", "italic", "underline", "strike", "font", "halfPoints", "colour", "background"] as const;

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

// Characters below the space other than the tab: never shown, and not written back.
const CONTROL_CHARACTERS = /[\x00-\x08\x0a-\x1f]/;
const CONTROL_CHARACTERS_ALL = /[\x00-\x08\x0a-\x1f]/g;

// Character features the editor has no mark for, switched off by a zero parameter; one bit each.
const HIDDEN = 1;
const UNKEPT_CHARACTER = new Map([
  ["v", HIDDEN], ["caps", 2], ["scaps", 4], ["outl", 8], ["shad", 16], ["embo", 32], ["impr", 64],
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
  a.colour === b.colour &&
  a.background === b.background &&
  a.carryKey === b.carryKey;

/** What `sameCharacter` compares, as text: runs alike in it read the same. */
const characterKey = (c: Character): string =>
  `${c.bold} ${c.italic} ${c.strike} ${c.underline} ${c.font} ${c.halfPoints} ${c.colour} ${c.background} ${c.carryKey}`;

const isLetter = (c: number): boolean => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
const isDigit = (c: number): boolean => c >= 0x30 && c <= 0x39;
const hexValue = (c: number): number =>
  isDigit(c) ? c - 0x30 : c >= 0x41 && c <= 0x46 ? c - 0x37 : c >= 0x61 && c <= 0x66 ? c - 0x57 : -1;
const damaged = (): never => {
  throw new Error(NOT_RTF);
};
const unkeepable = (): never => {
  throw new Error(UNKEEPABLE_RTF);
};

/**
 * Reads the RTF into paragraphs, fonts and colours; throws with one sentence when it must be refused.
 * Read to be shown only (`shownOnly`), it refuses nothing but damaged RTF: what the editor could not
 * keep is shown as well as plain paragraphs can, and hidden text stays hidden.
 */
interface Reading {
  paragraphs: Paragraph[];
  fonts: Map<number, string>;
  colours: Array<string | null>;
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
  let red: number | null = null;
  let green: number | null = null;
  let blue: number | null = null;
  // The head, gathered once as its words are met; the font being read is kept whole there.
  const head = emptyHead();
  let headFont: HeadFont | null = null;
  // The style of the style sheet being read, and its name's bytes until the ";" ends it.
  let styleRead: { style: HeadStyle; bytes: number[]; ended: boolean } | null = null;

  const cannotKeep = (): void => {
    if (!shownOnly) unkeepable();
  };
  const codePageOf = (font: number | null): number => {
    const index = font ?? defaultFont;
    return (index !== null ? fontCodePages.get(index) : undefined) ?? documentCodePage;
  };
  // Runs alike share one copy of their character: a long file of many short runs has only a
  // few kinds, and a copy per run made the script engine's collections pause the page.
  const runCharacters = new Map<string, Character>();
  const runCharacter = (character: Character): Character => {
    const key = characterKey(character);
    let shared = runCharacters.get(key);
    if (!shared) {
      shared = { ...character };
      runCharacters.set(key, shared);
    }
    return shared;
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
    if (character.unkept !== 0 || character.rtl || layout.rtl || layout.list) cannotKeep();
    if ((character.asianFont && ASIAN_TEXT.test(value)) || (character.complexFont && COMPLEX_TEXT.test(value))) cannotKeep();
    if ((character.unkept & HIDDEN) !== 0) return;
    const last = paragraph.at(-1);
    if (last && last !== "break" && sameCharacter(last.character, character)) last.text += value;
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
      red = green = blue = null;
    } else if (group.context === "body" || group.context === "head text") {
      const page = group.context === "body" ? codePageOf(group.character.font) : documentCodePage;
      if (pending.length > 0 && page !== pendingPage) flush();
      pendingPage = page;
      pending.push(value);
    }
  };
  const endParagraph = (): void => {
    const layout = group!.layout;
    // Exact or at-least line spacing, lists and right-to-left paragraphs have no place in the
    // editor's paragraphs (space before and a right indent are carried, unseen).
    if (layout.unkept !== 0 || layout.rtl || layout.list) cannotKeep();
    if (layout.line !== 0 && (!layout.multiple || layout.line < 0)) cannotKeep();
    if (layout.owed !== null) for (const word of layout.carried.match(CARRIED_WORD) ?? []) layout.owed.delete(word);
    if (layout.owed !== null && layout.owed.size > 0) cannotKeep();
    paragraphs.push({ layout: { ...layout }, mark: { ...group!.character }, content: paragraph });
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
  /** A word of the font table: the font's index, family, pitch, character set and code page. */
  const fontWord = (word: string, param: number | null): void => {
    if (word === "u" && param !== null) {
      fontCharacters(String.fromCharCode(param < 0 ? param + 0x10000 : param));
      skip = group!.unicodeSkip;
    } else if (word === "f") {
      commitFont();
      fontIndex = param ?? 0;
      if (head.fonts.some((font) => font.index === fontIndex)) cannotKeep();
      headFont = { index: fontIndex, name: "", family: null, pitch: null, charset: null, codePage: null, panose: null, alternative: null };
      head.fonts.push(headFont);
    } else if (word === "fcharset") {
      fontCharset = param;
      if (headFont) headFont.charset = param;
    } else if (headFont && word === "fprq") headFont.pitch = param;
    else if (headFont && word === "cpg") headFont.codePage = param;
    else if (headFont && word.startsWith("f") && FONT_FAMILIES.has(word.slice(1))) headFont.family = word.slice(1);
  };
  /** A word of a style in the style sheet: its index and kind, or what it holds. */
  const styleWord = (word: string, param: number | null): void => {
    if (!styleRead) return;
    const { style } = styleRead;
    const standing = standingOf(word, param);
    if (standing === "refused") cannotKeep();
    if (word === "s" || word === "cs") {
      style.index = param ?? 0;
      style.kind = word === "s" ? "paragraph" : "character";
      return;
    }
    if (word === "u") {
      // A style's name beyond its code page is not carried.
      skip = group!.unicodeSkip;
      return cannotKeep();
    }
    if (standing === "harmless" || word === "pard" || word === "plain") return;
    // A style holding what the editor cannot carry refuses the file, rather than change it.
    if (!styleTakes(word, param)) cannotKeep();
    style.words.push([word, param]);
  };
  const commitStyle = (): void => {
    if (!styleRead) return;
    const { style, bytes } = styleRead;
    styleRead = null;
    style.name = decoder(documentCodePage)(Uint8Array.from(bytes)).trim();
    if (head.styles!.some((other) => other.kind === style.kind && other.index === style.index)) cannotKeep();
    head.styles!.push(style);
  };
  // The look the paragraph's style gives, which the paragraph must state itself (see Layout.owed).
  let styleLook: { layout: Layout; character: Character } | null = null;
  /** A paragraph's style: what it sets beyond the paragraph's plain defaults is owed by the paragraph. */
  const applyStyle = (param: number | null): void => {
    const style = paragraphStyle(head, param ?? 0);
    const current = group!;
    current.layout.style = style?.index ?? null;
    current.layout.owed = null;
    // Without a style sheet, \s0 names the default style every paragraph has.
    if (!style) {
      if ((param ?? 0) !== 0) cannotKeep();
      return;
    }
    flush();
    const layout = current.layout;
    const character = current.character;
    current.layout = { ...layout };
    current.character = { ...character };
    for (const [word, value] of styleWords(head, style)) controlWord(word, value);
    styleLook = { layout: current.layout, character: current.character };
    current.layout = layout;
    current.character = character;
    const owed = new Set<string>();
    for (const key of LAYOUT_STATES) if (styleLook.layout[key] !== layout[key]) owed.add(key);
    for (const key of CHARACTER_STATES) if (styleLook.character[key] !== character[key]) owed.add(key);
    owedCarry(styleLook.character, character, owed);
    // The style's carried paragraph words are owed word for word: tab stops and borders add up, so
    // a paragraph that states others beside or instead of them is refused, not guessed at.
    for (const word of styleLook.layout.carried.slice(layout.carried.length).match(CARRIED_WORD) ?? []) owed.add(word);
    if (owed.size > 0) layout.owed = owed;
  };
  /** \plain takes back what the paragraph stated of its style's text look. */
  const plainAgain = (): void => {
    const owed = group!.layout.owed ?? new Set<string>();
    if (styleLook === null) return;
    const plain = plainCharacter();
    for (const key of CHARACTER_STATES) if (styleLook.character[key] !== plain[key]) owed.add(key);
    owedCarry(styleLook.character, plain, owed);
    if (owed.size > 0) group!.layout.owed = owed;
  };
  /** A page, tab, language or widow word of the document: carried only from the head, before any text. */
  const documentWord = (word: string, param: number | null): void => {
    if (stack.length > 0 || paragraphs.length > 0 || paragraph.length > 0) return cannotKeep();
    (HEAD_SECTION_WORDS.has(word) ? head.section : head.document).push([word, param]);
  };

  const controlWord = (word: string, param: number | null): void => {
    // Binary data is read by length, not as RTF: refused wherever it stands.
    if (word === "bin") unkeepable();
    if (!group) return;
    const first = group.first;
    group.first = false;
    if (word !== "u") skip = 0;
    if (group.context === "ignored") return;
    if (group.context === "style") {
      styleWord(word, param);
      return;
    }
    if (first) {
      const named = RTF_DESTINATIONS.get(word);
      if (named !== undefined || group.starred) {
        // A destination not in the table, or one refused, refuses the file. Shown only, the
        // words of hyperlinks, fields, text boxes and list labels are shown; the rest is not text.
        if (named === undefined || named.standing === "refused") cannotKeep();
        if (shownOnly && SHOWN_DESTINATIONS.has(word)) group.context = "body";
        else if (!shownOnly && named !== undefined && named.standing === "kept" && named.place !== "document") headGroup(group, word);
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
    if (standingOf(word, param) === "refused") cannotKeep();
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
      return;
    }
    const on = param !== 0;
    const character = group.character;
    const layout = group.layout;
    if (layout.owed !== null) layout.owed.delete(STATES.get(word) ?? "");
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
    if (carryWord(word, param, character, layout)) return;
    switch (word) {
      case "u":
        if (param !== null) append(String.fromCharCode(param < 0 ? param + 0x10000 : param));
        skip = group.unicodeSkip;
        return;
      case "par":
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
      case "uc":
        if (param !== null && param >= 0) group.unicodeSkip = param;
        break;
      case "plain":
        group.character = plainCharacter();
        if (group.layout.style !== null) plainAgain();
        break;
      case "pard":
        group.layout = plainLayout();
        break;
      case "b":
        character.bold = on;
        break;
      case "i":
        character.italic = on;
        break;
      case "f":
        character.font = param;
        break;
      case "fs":
        if (param !== null && param > 0) character.halfPoints = param;
        break;
      case "highlight":
      case "chcbpat":
      case "cb":
        character.background = param ?? 0;
        break;
      case "rtlch":
        character.rtl = true;
        character.script = "complex";
        break;
      case "ltrch":
        character.rtl = false;
        character.script = "low";
        break;
      case "loch":
        character.script = "low";
        break;
      case "hich":
        character.script = "high";
        break;
      case "dbch":
        character.script = "asian";
        break;
      case "af":
      case "afs":
        // The high-ANSI font of LibreOffice's files is the run's own \f; the others are fonts
        // the editor cannot hold beside it.
        if (character.script === "asian") character.asianFont = true;
        else if (character.script !== "high") character.complexFont = true;
        break;
      case "rtlpar":
        layout.rtl = true;
        break;
      case "ltrpar":
        layout.rtl = false;
        break;
      case "ls":
        layout.list = param === null || param > 0;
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
      group = parent
        ? {
            character: { ...parent.character },
            // What a paragraph owes its style is stated in the paragraph itself, not only in a group inside it.
            layout: parent.layout.owed === null ? { ...parent.layout } : { ...parent.layout, owed: new Set(parent.layout.owed) },
            context: parent.context,
            unicodeSkip: parent.unicodeSkip,
            first: true, starred: false, collect: parent.collect, time: parent.time,
          }
        : { character: plainCharacter(), layout: plainLayout(), context: "body", unicodeSkip: 1, first: true, starred: false, collect: null, time: null };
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
      if (group?.context === "fonts" && stack.at(-1)?.context !== "fonts") commitFont();
      if (group?.context === "style" && stack.at(-1)?.context === "styles") commitStyle();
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
        if (group?.context === "body" && !RTF_SYMBOLS.has(text[i - 1]!)) cannotKeep();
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
    } else {
      i += 1;
      if (group) group.first = false;
      byte(c & 0xff);
    }
  }
  // A group left open means the file was cut short or is not RTF.
  if (!ended) damaged();
  return { paragraphs, fonts, colours, defaultFont, head };
}

// The features carried through (rtf/carried.ts): read into the character and layout state
// while reading, and made into the editor's attributes, colours resolved, once per kind.

/** A carried paragraph word as the layout holds it. */
const CARRIED_WORD = /\\[a-z]+(-?\d+)?/g;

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
  if (RUN_WORDS.has(word) || word === "ulc") {
    // \noproof and \cgrid may stand alone ("" here): written back so.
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
    // So too no shading written as \chcbpat0 (a shading marker a word processor keeps).
    character.background = param ?? 0;
    setCarry(character, "chcbpat", character.background === 0 ? 0 : null);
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
    state = { carry: words.length > 0 ? next : null, carryKey: words.map((key) => `${key}${next[key]}`).join(" ") };
    carryChanges.set(change, state);
  }
  character.carry = state.carry;
  character.carryKey = state.carryKey;
}

const colourAt = (colours: Array<string | null>, index: number): string | null => (index > 0 ? (colours[index] ?? null) : null);

/** A run's carried features as the text style holds them; the underline and strike kinds only while there is one. */
function runCarry(character: Character, colours: Array<string | null>, underline: boolean, strike: boolean): RunCarry | null {
  if (character.carry === null) return null;
  const run: Record<string, number | string | null> = {};
  let any = false;
  for (const [word, param] of Object.entries(character.carry)) {
    if ((word === "ul" && !underline) || (word === "striked" && !strike)) continue;
    run[word] = COLOUR_WORDS.has(word) ? colourAt(colours, param as number) : param === "" ? null : param;
    any = true;
  }
  return any ? run : null;
}

/** A paragraph's carried words and its mark's carried run features; null when it has none. */
function paragraphCarry(layout: Layout, mark: Character, colours: Array<string | null>): ParagraphCarry | null {
  const words: Array<[string, number | string | null]> = [];
  for (const [, word, param] of layout.carried.matchAll(/\\([a-z]+)(-?\d+)?/g)) {
    const value = param === undefined ? null : Number(param);
    words.push([word!, COLOUR_WORDS.has(word!) ? colourAt(colours, value ?? 0) : value]);
  }
  // The mark's own underline and strike are not kept, nor then their kinds.
  const markCarry = runCarry(mark, colours, false, false);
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
 * Whether a run only restates its paragraph's look (the paragraph mark's font and size, no
 * colours, nothing carried): it then has no text style of its own and takes that look from the
 * paragraph, in the editor, the preview and what is written back, so a long file of many runs
 * draws an element fewer for each.
 */
function restatesParagraph(run: ReturnType<typeof characterValues>, carried: boolean, paragraph: Character, paragraphFont: string | undefined): boolean {
  return (
    run.fontFamily === (paragraphFont ?? null) &&
    run.fontSize === `${paragraph.halfPoints / 2}pt` &&
    run.color === null &&
    run.backgroundColor === null &&
    !carried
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

/**
 * The editor document of foreign RTF, built straight from the reader's paragraphs with the
 * values the editor's own reading of renderRtf's HTML gives: no HTML is built or parsed, which
 * at the size limit saves seconds. Pauses for `turn` every so often, so the page answers while
 * a long file is read. Throws as renderRtf does.
 */
export async function foreignEditorDocument(text: string, turn: () => Promise<void> = async () => {}): Promise<EditorNode> {
  const { paragraphs, fonts, colours, defaultFont, head } = await readWithPauses(text, turn);
  const blocks: EditorNode[] = [];
  // Runs alike share one marks array: a long file of many short runs has only a few kinds, and
  // the editor's nodes built from them then share their marks too.
  const markSets = new Map<string, NonNullable<EditorNode["marks"]>>();
  const marksOf = (character: Character): NonNullable<EditorNode["marks"]> => {
    // In the order of the editor's schema, as its own documents hold them.
    const textStyle: Record<string, unknown> = { ...characterValues(character, fontName(character, fonts, defaultFont), colours), lineHeight: null };
    const rtfRun = runCarry(character, colours, character.underline, character.strike);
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
    for (const inline of content) {
      if (inline === "break") {
        children.push({ type: "hardBreak" });
        lastMarks = null;
        continue;
      }
      const { character } = inline;
      let marks = characterMarks.get(character);
      if (!marks) {
        marks = marksOf(character);
        characterMarks.set(character, marks);
      }
      const style = (marks[0] as { attrs: ReturnType<typeof characterValues> & { rtfRun?: unknown } }).attrs;
      if (restatesParagraph(style, style.rtfRun !== undefined, mark, paragraphFont)) {
        let unstyled = withoutStyle.get(marks);
        if (!unstyled) {
          unstyled = marks.slice(1);
          withoutStyle.set(marks, unstyled);
        }
        marks = unstyled;
      }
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
    const carryKey = `${layout.carried}|${mark.carryKey}`;
    let rtfParagraph = paragraphCarries.get(carryKey);
    if (rtfParagraph === undefined) {
      rtfParagraph = paragraphCarry(layout, mark, colours);
      paragraphCarries.set(carryKey, rtfParagraph);
    }
    if (rtfParagraph !== null) block.attrs!.rtfParagraph = rtfParagraph;
    if (children.length > 0) block.content = children;
    blocks.push(block);
  }
  if (blocks.length === 0) blocks.push({ type: "paragraph", attrs: { ...EMPTY_PARAGRAPH } });
  // The head rides along with the document, written back as it was; a file with nothing in it
  // the editor's own writing would not give reads as any other document.
  return headMatters(head) ? { type: "doc", attrs: { rtfHead: head }, content: blocks } : { type: "doc", content: blocks };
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
 * RTF that must be refused; to be shown only (a preview), it refuses only damaged RTF.
 */
export function renderRtf(text: string, shownOnly = false): string {
  const { paragraphs, fonts, colours, defaultFont } = read(text, shownOnly);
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
    for (const inline of content) {
      if (inline === "break") {
        element.append(inert.createElement("br"));
        continue;
      }
      const { character } = inline;
      const values = characterValues(character, fontName(character, fonts, defaultFont), colours);
      const carried = runCarry(character, colours, character.underline, character.strike) !== null;
      let holder: Node = inert.createTextNode(inline.text);
      if (!restatesParagraph(values, carried, mark, markFont)) {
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
