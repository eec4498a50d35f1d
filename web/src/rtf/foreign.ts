// RTF from other programs, read into plain editor HTML: paragraphs with their alignment,
// first-line and left indents, and runs with bold, italic, underline, strike-through and the
// character styles the editor keeps as text style (font, size, colour, background) where their
// values are plain. Text without a font of its own takes the document's default font (\deff),
// sizes keep their half points, and the document's last paragraph mark ends the last paragraph
// rather than starting another. Content the editor cannot hold (raised or lowered text, page
// breaks, binary data) refuses the file. The HTML is built in an inert document from
// DOMParser, never in the live page.
import { UNKEEPABLE_RTF } from "./rtfConverter";
import { isPlainStyleValue } from "./styleValues";
import { windows1252 } from "../library/decodeText";

/** The refusal for text that does not begin as RTF. */
const NOT_RTF = "Invalid RTF document.";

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
}

interface Layout {
  align: "left" | "center" | "right" | "justify";
  /** Twips. */
  firstLine: number;
  left: number;
}

type Context = "body" | "fonts" | "colours" | "ignored";

interface Group {
  character: Character;
  layout: Layout;
  context: Context;
  /** Characters to skip after \u (\uc). */
  unicodeSkip: number;
  /** True until the group's first control word or text: that word may name a destination. */
  first: boolean;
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
});
const plainLayout = (): Layout => ({ align: "left", firstLine: 0, left: 0 });

// Destinations whose text is not part of the document.
const IGNORED_DESTINATIONS = new Set([
  "stylesheet", "info", "title", "subject", "author", "manager", "company", "operator", "category", "keywords",
  "comment", "doccomm", "hlinkbase", "creatim", "revtim", "printim", "buptim", "generator", "template",
  "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "ftnsep",
  "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn", "annotation", "pict", "shppict", "nonshppict", "object",
  "field", "fldinst", "private1", "xe", "tc", "txe", "rxe", "listtable", "listoverridetable", "revtbl", "rsidtbl",
  "filetbl", "pn", "pntxta", "pntxtb", "pnseclvl", "themedata", "colorschememapping", "latentstyles", "datastore",
  "xmlnstbl", "userprops", "docvar", "background", "pgdsctbl", "falt", "panose",
]);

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

// Text that moves off the line or breaks the page cannot be kept by the editor; a zero
// parameter switches the first four off and is harmless.
const REFUSED_UNLESS_ZERO = new Set(["super", "sub", "up", "dn", "pagebb"]);
const REFUSED_ALWAYS = new Set(["page"]);

const UNDERLINES = new Set([
  "ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth", "ulthd", "ulthdash",
  "ulthdashd", "ulthdashdd", "ululdbwave", "ulw", "ulwave",
]);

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
  a.background === b.background;

/** Reads the RTF into paragraphs, fonts and colours; throws with one sentence when it must be refused. */
function read(text: string): { paragraphs: Paragraph[]; fonts: Map<number, string>; colours: Array<string | null>; defaultFont: number | null } {
  const start = /^(?:\u00ef\u00bb\u00bf)?\s*\{\\rtf/.exec(text);
  if (!start) throw new Error(NOT_RTF);
  const paragraphs: Paragraph[] = [];
  const fonts = new Map<number, string>();
  const fontCodePages = new Map<number, number>();
  const colours: Array<string | null> = [];
  let defaultFont: number | null = null;
  let documentCodePage = 1252;

  const stack: Group[] = [];
  let group = null as Group | null;
  let paragraph: Inline[] = [];
  let pending: number[] = []; // bytes waiting to be decoded in the code page of `pendingPage`
  let pendingPage = 1252;
  let skip = 0;
  // The font table entry being read.
  let fontIndex: number | null = null;
  let fontBytes: number[] = [];
  let fontCharset: number | null = null;
  let red: number | null = null;
  let green: number | null = null;
  let blue: number | null = null;

  const codePageOf = (font: number | null): number => {
    const index = font ?? defaultFont;
    return (index !== null ? fontCodePages.get(index) : undefined) ?? documentCodePage;
  };
  const append = (value: string): void => {
    if (!group || group.context !== "body" || value === "") return;
    const last = paragraph.at(-1);
    if (last && last !== "break" && sameCharacter(last.character, group.character)) last.text += value;
    else paragraph.push({ text: value, character: { ...group.character } });
  };
  const flush = (): void => {
    if (pending.length === 0) return;
    const bytes = Uint8Array.from(pending);
    pending = [];
    append(decoder(pendingPage)(bytes));
  };
  const commitFont = (): void => {
    if (fontIndex !== null) {
      const codePage = fontCharset !== null ? CHARSET_CODE_PAGES[fontCharset] : undefined;
      if (codePage !== undefined) fontCodePages.set(fontIndex, codePage);
      const name = decoder(codePage ?? documentCodePage)(Uint8Array.from(fontBytes)).trim();
      if (name !== "") fonts.set(fontIndex, name);
    }
    fontIndex = null;
    fontBytes = [];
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
    } else if (group.context === "colours") {
      if (value !== 0x3b) return;
      colours.push(red === null && green === null && blue === null ? null : `rgb(${red ?? 0}, ${green ?? 0}, ${blue ?? 0})`);
      red = green = blue = null;
    } else if (group.context === "body") {
      const page = codePageOf(group.character.font);
      if (pending.length > 0 && page !== pendingPage) flush();
      pendingPage = page;
      pending.push(value);
    }
  };
  const endParagraph = (): void => {
    paragraphs.push({ layout: { ...group!.layout }, mark: { ...group!.character }, content: paragraph });
    paragraph = [];
  };

  const controlWord = (word: string, param: number | null): void => {
    if (word === "bin") throw new Error(UNKEEPABLE_RTF);
    if (!group) return;
    const first = group.first;
    group.first = false;
    if (word !== "u") skip = 0;
    if (first && word === "fonttbl") group.context = "fonts";
    else if (first && word === "colortbl") group.context = "colours";
    else if (first && IGNORED_DESTINATIONS.has(word)) group.context = "ignored";
    if (group.context === "ignored") return;
    if (group.context === "fonts") {
      if (word === "f") {
        commitFont();
        fontIndex = param ?? 0;
      } else if (word === "fcharset") fontCharset = param;
      return;
    }
    if (group.context === "colours") {
      if (word === "red") red = param;
      else if (word === "green") green = param;
      else if (word === "blue") blue = param;
      return;
    }
    if (REFUSED_ALWAYS.has(word) || (REFUSED_UNLESS_ZERO.has(word) && param !== 0)) throw new Error(UNKEEPABLE_RTF);
    const on = param !== 0;
    const character = group.character;
    const layout = group.layout;
    flush();
    const standsFor = CHARACTER_WORDS.get(word);
    if (standsFor !== undefined) {
      append(standsFor);
      return;
    }
    switch (word) {
      case "u":
        if (param !== null) append(String.fromCharCode(param < 0 ? param + 0x10000 : param));
        skip = group.unicodeSkip;
        return;
      case "par":
        endParagraph();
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
      case "deff":
        defaultFont = param;
        break;
      case "uc":
        if (param !== null && param >= 0) group.unicodeSkip = param;
        break;
      case "plain":
        group.character = plainCharacter();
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
      case "ulnone":
        character.underline = false;
        break;
      case "strike":
      case "striked":
        character.strike = on;
        break;
      case "f":
        character.font = param;
        break;
      case "fs":
        if (param !== null && param > 0) character.halfPoints = param;
        break;
      case "cf":
        character.colour = param ?? 0;
        break;
      case "highlight":
      case "chcbpat":
        character.background = param ?? 0;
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
      case "fi":
        layout.firstLine = param ?? 0;
        break;
      case "li":
        layout.left = param ?? 0;
        break;
      default:
        if (UNDERLINES.has(word)) character.underline = on;
    }
  };

  const length = text.length;
  let i = start[0].length - "{\\rtf".length;
  while (i < length) {
    const c = text.charCodeAt(i);
    if (c === 0x7b) {
      flush();
      skip = 0;
      const parent: Group | null = group;
      if (parent) stack.push(parent);
      group = parent
        ? { character: { ...parent.character }, layout: { ...parent.layout }, context: parent.context, unicodeSkip: parent.unicodeSkip, first: true }
        : { character: plainCharacter(), layout: plainLayout(), context: "body", unicodeSkip: 1, first: true };
      i += 1;
    } else if (c === 0x7d) {
      flush();
      skip = 0;
      if (group?.context === "fonts" && stack.at(-1)?.context !== "fonts") commitFont();
      // The document's last paragraph mark ends the last paragraph; only text after it makes another.
      if (group && stack.length === 0 && paragraph.length > 0) endParagraph();
      group = stack.pop() ?? null;
      i += 1;
    } else if (c === 0x5c) {
      const next = text[i + 1] ?? "";
      if (/[A-Za-z]/.test(next)) {
        const found = /^([A-Za-z]{1,32})(-?\d{1,10})? ?/.exec(text.slice(i + 1, i + 45))!;
        i += 1 + found[0].length;
        controlWord(found[1]!, found[2] === undefined ? null : Number(found[2]));
      } else if (next === "'") {
        const hex = text.slice(i + 2, i + 4);
        const valid = /^[0-9A-Fa-f]{2}$/.test(hex);
        i += valid ? 4 : 2;
        if (group) group.first = false;
        if (valid) byte(parseInt(hex, 16));
      } else if (next === "\r" || next === "\n") {
        i += 2;
        controlWord("par", null);
      } else if (next === "*") {
        i += 2;
        if (group?.first) group.context = "ignored";
      } else {
        i += 2;
        if (group) group.first = false;
        skip = 0;
        const symbol = CHARACTER_SYMBOLS.get(next);
        if (symbol !== undefined) {
          flush();
          append(symbol);
        }
      }
    } else {
      i += 1;
      if (c === 0x0d || c === 0x0a) continue;
      if (group) group.first = false;
      byte(c & 0xff);
    }
  }
  flush();
  if (group && paragraph.length > 0) endParagraph();
  return { paragraphs, fonts, colours, defaultFont };
}

/** The font name of a character state: its own font, else the document's default; undefined when neither names a plain one. */
const fontName = (character: Character, fonts: Map<number, string>, defaultFont: number | null): string | undefined => {
  const name = fonts.get(character.font ?? -1) ?? fonts.get(defaultFont ?? -1);
  return name !== undefined && isPlainStyleValue("font", name) ? name : undefined;
};

/** The style text of a run's font, size and colours, plain values only. */
function characterStyleText(character: Character, font: string | undefined, colours: Array<string | null>): string {
  const declarations: string[] = [];
  if (font) declarations.push(`font-family: ${font}`);
  declarations.push(`font-size: ${character.halfPoints / 2}pt`);
  const colour = character.colour > 0 ? colours[character.colour] : null;
  if (colour) declarations.push(`color: ${colour}`);
  const background = character.background > 0 ? colours[character.background] : null;
  if (background) declarations.push(`background-color: ${background}`);
  return declarations.join("; ");
}

/** HTML of plain paragraphs for foreign RTF; "<p></p>" when it has none. Throws with one sentence for RTF that must be refused. */
export function renderRtf(text: string): string {
  const { paragraphs, fonts, colours, defaultFont } = read(text);
  const inert = new DOMParser().parseFromString("<!doctype html><body></body>", "text/html");
  for (const { layout, mark, content } of paragraphs) {
    const element = inert.createElement("p");
    // The paragraph carries its mark's font and size, so that a save writes them for the
    // paragraph mark and its line breaks rather than the editor's own paragraph defaults.
    const declarations = [`text-align: ${layout.align}`];
    if (layout.firstLine !== 0) declarations.push(`text-indent: ${layout.firstLine / 20}pt`);
    // Padding rather than margin: a first line pulled back past the indent stays inside the box.
    if (layout.left !== 0) declarations.push(`padding-left: ${layout.left / 20}pt`);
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
      let holder: Element = inert.createElement("span");
      holder.setAttribute("style", characterStyleText(character, fontName(character, fonts, defaultFont), colours));
      holder.append(inert.createTextNode(inline.text));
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
