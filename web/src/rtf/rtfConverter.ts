// The pages' converter between the editor document and RTF: the chapter file format, private
// group included, for exports and RTF references. RTF from other programs is read by the
// foreign reader, which is loaded only when first needed.
import { getSchema } from "@tiptap/core";
import type { Schema } from "@tiptap/pm/model";
import { editorExtensions } from "../editor/extensions";
import type { EditorNode } from "../records";
import { cleanDocumentStyles } from "./styleValues";
import { documentFromJSON } from "../editor/documentSteps";
import {
  backgroundIsShading, carriedColours, carriedFont, cleanParagraphCarry, cleanRunCarry, paragraphCarryControls, paragraphMarkControls, runCarryControls, sizeUnstated, strikeControl,
  underlineControl,
} from "./carried";
import { paced, pageTurn } from "../pageTurn";
import {
  colourThemeRtf, fontRtf, groupsRtf, headOf, informationRtf, paragraphStyle, settingsRtf, styleFormatRtf, styleLook, styleParagraphWords, styleSheetRtf, type RtfHead,
  type StyleLook,
} from "./rtfHead";

/** The refusal for RTF whose visible content the editor cannot keep. */
export const UNKEEPABLE_RTF =
  "This RTF contains embedded content or page features that Quenfall cannot preserve. Use Open to edit it.";

const HEADER_START = "{\\rtf1\\ansi\\ansicpg1252";
const HEADER_END = "\\uc1{\\fonttbl";
// Follows the colour table. LibreOffice reads a run of spaces in a file without a generator
// as six-per-em and plain spaces alternating; with one it keeps the spaces as written.
const GENERATOR = "{\\*\\generator Quenfall;}";
const GROUP_START = "{\\*\\quenfalldata ";

type Attrs = Record<string, unknown>;
type Rgb = readonly [number, number, number];

const attrsOf = (value: { attrs?: unknown } | null | undefined): Attrs =>
  value && typeof value.attrs === "object" && value.attrs !== null ? (value.attrs as Attrs) : {};
const marksOf = (node: EditorNode): Attrs[] =>
  Array.isArray(node.marks) ? (node.marks.filter((mark) => mark && typeof mark === "object") as Attrs[]) : [];
const childrenOf = (node: EditorNode): EditorNode[] =>
  Array.isArray(node.content) ? node.content.filter((child) => child && typeof child === "object") : [];

const LEADING_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;
const WHOLE_NUMBER = /^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*$/;

/** The longest leading decimal number of a value's text after white space; null when none or not finite. */
export function leadingNumber(value: unknown): number | null {
  if (value === undefined || value === null) return null;
  const text = String(value).trimStart();
  const found = LEADING_NUMBER.exec(text);
  if (!found) return null;
  const number = Number(found[0]);
  return Number.isFinite(number) ? number : null;
}

const endsWith = (value: unknown, suffix: string): boolean => typeof value === "string" && value.endsWith(suffix);
const isEmptyValue = (value: unknown): boolean => value === undefined || value === null || value === "";

/** An (r, g, b) colour from "#rrggbb" or "rgb(" / "rgba(" with three decimal integers; null otherwise. */
export function parseColour(value: unknown): Rgb | null {
  if (typeof value !== "string") return null;
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(value);
  if (hex) return [parseInt(hex[1]!, 16), parseInt(hex[2]!, 16), parseInt(hex[3]!, 16)];
  const rgb = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/.exec(value);
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])];
  return null;
}

// Text RTF takes as it is: printable ASCII but the backslash and the braces.
const PLAIN_TEXT = /^[\x20-\x5b\x5d-\x7a\x7c\x7e]*$/;

/** The text with RTF's escapes, over UTF-16 code units. */
export function escapeRtf(text: string): string {
  // Most of a document's text: written as it is, not built again a character at a time.
  if (PLAIN_TEXT.test(text)) return text;
  let out = "";
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit === 0x5c || unit === 0x7b || unit === 0x7d) out += "\\" + text[i];
    else if (unit === 9) out += "\\tab ";
    else if (unit === 10) out += "\\line ";
    else if (unit < 32) continue;
    else if (unit <= 126) out += text[i];
    else out += `\\u${unit >= 0x8000 ? unit - 0x10000 : unit}?`;
  }
  return out;
}

/**
 * The font and colour tables a document is written with. A document that carries a file's head
 * keeps that file's tables whole, each font under its own index and each colour at its place,
 * with what the document adds after them; any other starts from Georgia and the automatic colour.
 */
class Tables {
  /** Font indexes and names in the order written. */
  fonts: Array<[number, string]> = [[0, "Georgia"]];
  /** The colour table after its automatic first entry; with a head, the whole table. */
  colours: Array<Rgb | null> = [];
  readonly defaultFont: number;
  /** The paragraphs written leaving their font or size to the reader: a run stating either has a look of its own. */
  readonly leftUnstated = new WeakSet<EditorNode>();
  /** The runs whose carried features an edit made stale, with those features as written (and read back). */
  readonly rewritten = new Map<EditorNode, unknown>();
  private fontIndex = new Map<string, number>([["Georgia", 0]]);
  private colourIndex = new Map<string, number>();
  private nextFont = 1;
  /** Where the written colour table's indexes start: 1 after the automatic entry, 0 with a head's table. */
  private colourBase = 1;

  constructor(readonly head: RtfHead | null = null) {
    this.defaultFont = 0;
    if (!head) return;
    this.fonts = head.fonts.map((font): [number, string] => [font.index, font.name]);
    this.fontIndex = new Map();
    for (const font of [...head.fonts].reverse()) this.fontIndex.set(font.name, font.index);
    this.nextFont = head.fonts.reduce((next, font) => Math.max(next, font.index + 1), 0);
    const known = head.fonts.some((font) => font.index === head.defaultFont);
    this.defaultFont = known ? head.defaultFont! : (head.fonts[0]?.index ?? 0);
    this.colours = [...head.colours];
    this.colourBase = 0;
    this.colours.forEach((colour, at) => {
      if (colour && !this.colourIndex.has(colour.join())) this.colourIndex.set(colour.join(), at);
    });
  }

  addFont(name: unknown): void {
    if (typeof name !== "string" || name === "" || this.fontIndex.has(name)) return;
    this.fontIndex.set(name, this.nextFont);
    this.fonts.push([this.nextFont, name]);
    this.nextFont += 1;
  }
  addColour(value: unknown): void {
    const colour = parseColour(value);
    if (!colour || this.colourIndex.has(colour.join())) return;
    // A head's file without a colour table gets one that starts, as every table does, with the automatic colour.
    if (this.colourBase === 0 && this.colours.length === 0) this.colours.push(null);
    this.colourIndex.set(colour.join(), this.colours.length);
    this.colours.push(colour);
  }
  font(name: unknown, carried?: number | null): number {
    // The file's own index of the font, where it names the same font: a theme font beside a plain one of its name.
    if (typeof carried === "number" && typeof name === "string" && this.head?.fonts.some((font) => font.index === carried && font.name === name)) return carried;
    return typeof name === "string" ? (this.fontIndex.get(name) ?? this.defaultFont) : this.defaultFont;
  }
  /** The name of the font text without one of its own shows: Word's default text look's, else the default font's. */
  get plainFontName(): string | undefined {
    const index = this.head?.plainFont ?? this.defaultFont;
    return this.fonts.find(([at]) => at === index)?.[1];
  }
  /** The size in half points text without one of its own shows. */
  get plainSize(): number {
    return this.head?.plainSize ?? 24;
  }
  /** Whether a font the file leaves to its reader is still the one it leaves it to. */
  unstatedFont(name: unknown, carried: number | null | undefined): boolean {
    return carried === null && (isEmptyValue(name) || name === this.plainFontName);
  }
  /** The index of a carried colour; 0, automatic, for null. */
  carriedColour = (value: string | null): number => this.colour(value) ?? 0;
  colour(value: unknown): number | null {
    const colour = parseColour(value);
    if (!colour) return null;
    const index = this.colourIndex.get(colour.join());
    return index === undefined ? 0 : index + this.colourBase;
  }
}

function collect(node: EditorNode, tables: Tables): void {
  // A long reference has a million runs: nothing is copied on the way through them.
  const pending: EditorNode[] = [node];
  while (pending.length > 0) {
    const current = pending.pop()!;
    const own = attrsOf(current);
    tables.addFont(own.fontFamily);
    if (own.rtfParagraph != null) for (const colour of carriedColours(null, own.rtfParagraph)) tables.addColour(colour);
    if (Array.isArray(current.marks)) {
      for (const mark of current.marks as Array<Attrs | null>) {
        if (!mark || typeof mark !== "object" || mark.type !== "textStyle") continue;
        const attrs = attrsOf(mark);
        tables.addFont(attrs.fontFamily);
        tables.addColour(attrs.color);
        tables.addColour(attrs.backgroundColor);
        if (attrs.rtfRun != null) for (const colour of carriedColours(attrs.rtfRun, null)) tables.addColour(colour);
      }
    }
    // In document order: the last child goes on first.
    const content = current.content;
    if (Array.isArray(content)) {
      for (let i = content.length - 1; i >= 0; i -= 1) {
        const child = content[i];
        if (child && typeof child === "object") pending.push(child);
      }
    }
  }
}

const INT64_MAX = 2n ** 63n - 1n;
const INT64_MIN = -(2n ** 63n);

/** A number as RTF writes it: rounded half away from zero, clamped to 64 bits, plain decimal. */
export function rtfInteger(value: number): string {
  if (Number.isNaN(value)) return "0";
  if (value >= 2 ** 63) return String(INT64_MAX);
  if (value <= -(2 ** 63)) return String(INT64_MIN);
  return String(BigInt(Math.sign(value) * Math.round(Math.abs(value))));
}

function halfPoints(value: unknown): string | null {
  const number = leadingNumber(value);
  return number === null ? null : rtfInteger(number * (endsWith(value, "px") ? 1.5 : 2));
}

/** An indent in twips: points × 20, em × 360, px × 15; null when absent, empty, the number 0 or no number. */
function twips(value: unknown): number | null {
  if (isEmptyValue(value) || value === 0) return null;
  const x = leadingNumber(value);
  return x === null ? null : x * (endsWith(value, "em") ? 360 : endsWith(value, "px") ? 15 : 20);
}

const headingSize = (level: unknown): number =>
  typeof level === "number" && Number.isInteger(level) && level >= 0 ? (level === 1 ? 64 : level === 2 ? 50 : 42) : 64;

/** The run features carried from a word processor's file, held on a text node's text style. */
const runCarryOf = (node: EditorNode): unknown => attrsOf(marksOf(node).find((mark) => mark.type === "textStyle")).rtfRun ?? null;

/** The font index and size (half points) a paragraph's line states, which its runs start from. */
interface ParagraphLook {
  font: number | null;
  size: string | null;
}

/**
 * The controls of one mark; a text style's font and size are left out where the file leaves them
 * to its reader (`unstated`), and, given its paragraph's look, where they restate the paragraph's.
 */
function markControls(
  mark: Attrs,
  tables: Tables,
  carried: unknown,
  unstated: { font: boolean; size: boolean } = { font: false, size: false },
  paragraph: ParagraphLook | null = null,
): string {
  switch (mark.type) {
    case "bold":
      return "\\b ";
    case "italic":
      return "\\i ";
    case "underline":
      return underlineControl(carried);
    case "strike":
      return strikeControl(carried);
    case "textStyle": {
      const attrs = attrsOf(mark);
      let out = "";
      if (typeof attrs.fontFamily === "string" && !unstated.font) {
        const font = tables.font(attrs.fontFamily, carriedFont(attrs.rtfRun));
        if (font !== paragraph?.font) out += `\\f${font} `;
      }
      if (!isEmptyValue(attrs.fontSize) && attrs.fontSize !== 0 && !unstated.size) {
        const size = halfPoints(attrs.fontSize);
        if (size !== null && size !== paragraph?.size) out += `\\fs${size} `;
      }
      const colour = tables.colour(attrs.color);
      if (colour !== null) out += `\\cf${colour} `;
      const highlight = tables.colour(attrs.backgroundColor);
      if (highlight !== null) out += `${backgroundIsShading(attrs.rtfRun) ? "\\chcbpat" : "\\highlight"}${highlight} `;
      return out;
    }
    default:
      return "";
  }
}

/** What a paragraph's line states of its text's font and size, so that a run that states neither can say so. */
interface LineLook {
  look: StyleLook | null;
  /** The paragraph line leaves its font, or its size, unstated. */
  fontUnstated: boolean;
  sizeUnstated: boolean;
  /**
   * Another program's file is written compactly, its runs stating only what differs from their
   * paragraph: restating it, a long reference of many runs was written back past the size it was
   * read at, and past what a save may hold. Null for the program's own RTF, written in full.
   */
  compact: ParagraphLook | null;
}

/**
 * A run's carried features as its RTF is written, and so read back: a font index, a font or size
 * left to the reader, or an associated font that an edit made stale (words typed in another font
 * beside a run that had them) goes as the run's look now is. `carried` itself where none is stale.
 */
function writtenCarry(carried: unknown, style: Attrs, tables: Tables, unstated: { font: boolean; size: boolean }, latinFont: number | undefined): unknown {
  const run = cleanRunCarry(carried);
  if (!run) return carried;
  let out: Record<string, unknown> | null = null;
  const change = (key: string, value?: number): void => {
    out ??= { ...run };
    if (value === undefined) delete out[key];
    else out[key] = value;
  };
  if ("f" in run && (run.f === null ? !unstated.font : tables.font(style.fontFamily, run.f as number) !== run.f)) change("f");
  if (run.fs === null && !unstated.size) change("fs");
  if (latinFont !== undefined) for (const key of ["af", "hich af"]) if (key in run && run[key] !== latinFont) change(key, latinFont);
  if (out === null) return carried;
  return Object.keys(out).length > 0 ? out : null;
}

/** The controls a text node's group opens with: its marks, then what its run carries. */
function runControls(node: EditorNode, tables: Tables, line: LineLook): string {
  const marks = marksOf(node);
  const carried = runCarryOf(node);
  const style = attrsOf(marks.find((mark) => mark.type === "textStyle"));
  // A font or size the file leaves to its reader stays unstated; inside a paragraph that
  // states its own, \\plain takes the run back to the reader's, and the run states the rest.
  const unstated = {
    font: style.fontFamily !== undefined && tables.unstatedFont(style.fontFamily, carriedFont(carried)),
    size: sizeUnstated(carried) && halfPoints(style.fontSize) === String(tables.plainSize),
  };
  const plain = (unstated.font && !line.fontUnstated) || (unstated.size && !line.sizeUnstated) ? "\\plain " : "";
  const off = line.look ? unstyled(marks, line.look) : "";
  // After \\plain the run is back at the reader's font and size, so it states its own again.
  const paragraph = plain === "" ? line.compact : null;
  const controls = plain + off + marks.map((mark) => markControls(mark, tables, carried, unstated, paragraph)).join("");
  const colour = tables.colour(style.color);
  const highlight = tables.colour(style.backgroundColor);
  // The associated fonts of Latin text name the run's own font, which an edit may have changed.
  const latinFont = typeof style.fontFamily === "string" && !unstated.font ? tables.font(style.fontFamily, carriedFont(carried)) : undefined;
  const written = writtenCarry(carried, style, tables, unstated, latinFont);
  if (written !== carried) tables.rewritten.set(node, written);
  const words = controls + runCarryControls(carried, tables.carriedColour, off.includes("\\cf0 ") || (colour !== null && colour > 0), highlight !== null && highlight > 0, latinFont);
  // A space only ends a word: written compactly, it is left out before the next word.
  return line.compact ? words.replace(/ (?=\\)/g, "") : words;
}

function inline(node: EditorNode, tables: Tables, line: LineLook = { look: null, fontUnstated: false, sizeUnstated: false, compact: null }): string {
  if (node.type === "hardBreak") return "\\line ";
  if (node.type === "text") return `{${runControls(node, tables, line)}${escapeRtf(typeof node.text === "string" ? node.text : "")}}`;
  const children = childrenOf(node);
  // The program's own RTF writes a line break bare, as the core writes chapter files.
  if (!tables.head) return children.map((child) => inline(child, tables, line)).join("");
  let before: EditorNode | undefined;
  return children
    .map((child, at) => {
      if (child.type === "text") before = child;
      if (child.type !== "hardBreak") return inline(child, tables, line);
      // In another program's file a line break takes the look of the text it follows (or,
      // first, of the text after it), as a word processor keeps it inside that text's run.
      const beside = before ?? children.slice(at + 1).find((other) => other.type === "text");
      return beside ? `{${runControls(beside, tables, line)}\\line }` : "\\line ";
    })
    .join("");
}

/**
 * What a run of a styled paragraph must switch off: a word processor gives the run its
 * paragraph style's look first, so what the style sets and the run has not is written off.
 */
function unstyled(marks: Attrs[], look: StyleLook): string {
  const has = (type: string): boolean => marks.some((mark) => mark.type === type);
  const colour = marks.find((mark) => mark.type === "textStyle");
  let out = "";
  if (look.bold && !has("bold")) out += "\\b0 ";
  if (look.italic && !has("italic")) out += "\\i0 ";
  if (look.underline && !has("underline")) out += "\\ulnone ";
  if (look.strike && !has("strike")) out += "\\strike0 ";
  if (look.colour && parseColour(attrsOf(colour).color) === null) out += "\\cf0 ";
  return out;
}

function bodyLine(node: EditorNode, depth: number, marker: string | null, tables: Tables): string {
  const attrs = attrsOf(node);
  // A paragraph of a carried style names it; what the style sets and the paragraph has not is written off.
  const style = paragraphStyle(tables.head, attrs.rtfStyle);
  const look = style ? styleLook(tables.head!, style) : null;
  let out = "\\pard\\plain";
  const restated = style ? styleFormatRtf(tables.head!, style) : "";
  if (style) {
    // The style's look restated, as the file's own paragraphs do; the paragraph's own follows.
    out += `\\s${style.index}${restated}`;
    if (look!.left && twips(attrs.leftIndent) === null && depth === 0) out += "\\li0";
    if (look!.firstLine && twips(attrs.textIndent) === null) out += "\\fi0";
    if (look!.line && isEmptyValue(attrs.lineHeight)) out += "\\sl0\\slmult0";
  }
  // A font or size the file leaves to its reader stays unstated, while it is the one it leaves it to.
  const mark = cleanParagraphCarry(attrs.rtfParagraph)?.mark ?? null;
  const size = halfPoints(attrs.fontSize) ?? "36";
  // Where the style's look restated states one, the paragraph states its own after it.
  const line: LineLook = {
    look,
    fontUnstated: tables.unstatedFont(attrs.fontFamily, mark?.f as number | null | undefined) && !/\\f\d/.test(restated),
    sizeUnstated: mark?.fs === null && size === String(tables.plainSize) && !/\\fs\d/.test(restated),
    compact: null,
  };
  const font = line.fontUnstated ? null : tables.font(attrs.fontFamily, mark?.f as number | null | undefined);
  if (font !== null) out += `\\f${font}`;
  if (!line.sizeUnstated) out += `\\fs${size}`;
  if (line.fontUnstated || line.sizeUnstated) tables.leftUnstated.add(node);
  // A chapter's RTF stays as the core writes chapter files; another program's is written compactly.
  if (tables.head) line.compact = { font, size: line.sizeUnstated ? null : size };
  out += attrs.textAlign === "center" ? "\\qc" : attrs.textAlign === "right" ? "\\qr" : attrs.textAlign === "justify" ? "\\qj" : "\\ql";
  const spacing = leadingNumber(attrs.paragraphSpacing);
  if (spacing !== null) out += `\\sa${rtfInteger(spacing * 20)}`;
  // A paragraph's own left indent adds to the indent of the lists and quotes around it.
  const left = twips(attrs.leftIndent);
  if (depth > 0 || left !== null) out += `\\li${rtfInteger(depth * 720 + (left ?? 0))}`;
  const indent = twips(attrs.textIndent);
  if (indent !== null) out += `\\fi${rtfInteger(indent)}`;
  const lineHeight = attrs.lineHeight;
  if (!isEmptyValue(lineHeight) && WHOLE_NUMBER.test(String(lineHeight))) {
    const x = Number(String(lineHeight).trim());
    if (Number.isFinite(x)) out += `\\sl${rtfInteger(x * 240)}\\slmult1`;
  }
  // A paragraph carries its style's paragraph words itself; any it has lost are stated again.
  const carried = paragraphCarryControls(attrs.rtfParagraph, tables.carriedColour);
  if (style) {
    const own = new Set(carried.match(/\\[a-z]+(-?\d+)?/g) ?? []);
    out += styleParagraphWords(tables.head!, style).filter((word) => !own.has(word)).join("");
  }
  out += carried;
  if (node.type === "heading") {
    const heading = String(headingSize(attrs.level));
    if (line.compact) line.compact.size = heading;
    out += `\\b\\fs${heading}`;
  }
  out += " ";
  if (marker !== null) out += escapeRtf(marker) + "\\tab ";
  // The paragraph mark's carried features follow its runs, so that no run takes them on.
  return out + inline(node, tables, line) + paragraphMarkControls(attrs.rtfParagraph, tables.carriedColour) + "\\par\n";
}

function block(node: EditorNode, depth: number, marker: string | null, tables: Tables): string {
  const children = childrenOf(node);
  switch (node.type) {
    case "paragraph":
    case "heading":
    case "codeBlock":
      return bodyLine(node, depth, marker, tables);
    case "bulletList":
      return children.map((item) => block(item, depth + 1, "\u2022", tables)).join("");
    case "orderedList": {
      const start = attrsOf(node).start;
      const first = isEmptyValue(start) || start === 0 ? 1 : Number(start);
      return children.map((item, i) => block(item, depth + 1, `${first + i}.`, tables)).join("");
    }
    case "listItem":
      return children.map((child, i) => block(child, depth, i === 0 ? marker : null, tables)).join("");
    case "blockquote":
      return children.map((child) => block(child, depth + 1, null, tables)).join("");
    case "horizontalRule":
      return "\\pard --------------------\\par\n";
    default:
      return children.map((child) => block(child, depth, null, tables)).join("");
  }
}

/** The font and colour tables, a carried head's fonts as the file had them and the rest plain. */
function headTables(tables: Tables): string {
  const carried = new Map(tables.head?.fonts.map((font) => [font.index, font]) ?? []);
  const fonts = tables.fonts
    .map(([index, name]) => {
      const font = carried.get(index);
      return font ? fontRtf(font, escapeRtf) : `{\\f${index}\\fnil ${escapeRtf(name.replaceAll(";", ""))};}`;
    })
    .join("");
  // A carried entry keeps its theme colour words before its colour, as the file has them.
  const colour = (rgb: Rgb | null, at: number): string =>
    (tables.head ? colourThemeRtf(tables.head, at) : "") + (rgb ? `\\red${rgb[0]}\\green${rgb[1]}\\blue${rgb[2]};` : ";");
  // Without a head the table starts with the automatic colour, which holds no index of its own.
  if (tables.head && tables.colours.length === 0) return `${fonts}}`;
  const colours = (tables.head ? "" : ";") + tables.colours.map(colour).join("");
  return `${fonts}}{\\colortbl${colours}}`;
}

/** What a carried head holds besides its tables: the information group and the page and document words. */
function headRtf(head: RtfHead): string {
  return informationRtf(head, escapeRtf) + settingsRtf(head);
}

/** Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

const BASE64 = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

/** Bytes encoded between pauses (a multiple of 3, so no step but the last ends in padding). */
const BASE64_STEP = 3 * 65_536;

/**
 * Base64 of the text's UTF-8 bytes, written byte by byte: going through `btoa` needs the bytes
 * as a string first, which for a long reference's private copy took seconds of each save.
 */
async function base64OfUtf8(text: string, pause: () => Promise<void> | undefined): Promise<string> {
  const bytes = new TextEncoder().encode(text);
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let at = 0;
  let i = 0;
  while (i + 2 < bytes.length) {
    const end = Math.min(bytes.length - 2, i + BASE64_STEP);
    for (; i < end; i += 3) {
      const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
      out[at++] = BASE64[n >> 18]!;
      out[at++] = BASE64[(n >> 12) & 63]!;
      out[at++] = BASE64[(n >> 6) & 63]!;
      out[at++] = BASE64[n & 63]!;
    }
    const due = pause();
    if (due) await due;
  }
  if (i < bytes.length) {
    const two = i + 1 < bytes.length;
    const n = (bytes[i]! << 16) | (two ? bytes[i + 1]! << 8 : 0);
    out[at++] = BASE64[n >> 18]!;
    out[at++] = BASE64[(n >> 12) & 63]!;
    out[at++] = two ? BASE64[(n >> 6) & 63]! : 61;
    out[at++] = 61;
  }
  // Base64 is ASCII, which UTF-8 decodes as it is.
  return new TextDecoder().decode(out);
}

/**
 * Runs `each` over the document's top-level blocks with the page answering between steps: a
 * long reference's save built its RTF in one task of seconds, and keys typed meanwhile waited.
 */
async function eachBlock(document: EditorNode, pause: () => Promise<void> | undefined, each: (block: EditorNode) => void): Promise<void> {
  for (const child of childrenOf(document)) {
    each(child);
    const due = pause();
    if (due) await due;
  }
}

/**
 * JSON.stringify of the document, its top-level blocks written a step at a time; null once it
 * would be longer than `most` characters.
 */
async function documentJSON(document: EditorNode, pause: () => Promise<void> | undefined, most = Infinity): Promise<string | null> {
  const { content, ...rest } = document;
  if (!Array.isArray(content)) return JSON.stringify(document);
  // `content` last, so that the blocks go where its empty array stands.
  const shell = JSON.stringify({ ...rest, content: [] });
  const parts: string[] = [];
  // The shell and the commas between the blocks.
  let length = shell.length + Math.max(0, content.length - 1);
  for (const child of content) {
    const part = child === undefined ? "null" : JSON.stringify(child);
    length += part.length;
    if (length > most) return null;
    parts.push(part);
    const due = pause();
    if (due) await due;
  }
  return `${shell.slice(0, -2)}${parts.join(",")}]}`;
}

/** The most a saved reference or an export may hold, as the core counts it (RTF is ASCII here). */
export const SAVED_RTF_LIMIT = 15_000_000;

/**
 * The chapter RTF of a tag-free editor document: visible RTF plus the private group holding the
 * document. The private copy can take a long document past `limit`; where the visible RTF
 * alone reads back as exactly this document, it is left out, as nothing is lost without it.
 * A long document is written a step at a time, with a pause for `turn` between steps.
 */
export async function toRTF(document: EditorNode, limit = SAVED_RTF_LIMIT, turn: () => Promise<void> = pageTurn): Promise<string> {
  const pause = paced(turn);
  const head = headOf(document);
  const tables = new Tables(head);
  // The tables take fonts and colours in document order, the document's own first.
  collect({ ...document, content: [] }, tables);
  await eachBlock(document, pause, (child) => collect(child, tables));
  // A carried head without a default font is written without one, as its file was.
  const defaultFont = head && head.defaultFont === null ? "" : `\\deff${tables.defaultFont}`;
  // Each top-level block's lines, kept apart for reading them back a part at a time.
  const parts: string[] = [];
  if (document.type === "doc") await eachBlock(document, pause, (child) => parts.push(block(child, 0, null, tables)));
  else parts.push(block(document, 0, null, tables));
  const carriedHead = head ? styleSheetRtf(head, escapeRtf) + groupsRtf(head, "head") : "";
  const top = `${HEADER_START}${defaultFont}${HEADER_END}${headTables(tables)}${carriedHead}${GENERATOR}${head ? headRtf(head) : ""}\n`;
  // What the file held after its text (a word processor's theme, say) rides along after it.
  const end = head ? groupsRtf(head, "end") : "";
  const visible = `${top}${parts.join("")}${end}}`;
  const withCopy = async (json: string): Promise<string> => {
    const checksum = await sha256Hex(visible);
    const data = await base64OfUtf8(`{"version":1,"checksum":${JSON.stringify(checksum)},"content":${json}}`, pause);
    return `${visible.slice(0, -1)}${GROUP_START}${data}}}`;
  };
  // The private copy is built only where it can fit: a long reference's JSON and its Base64 run
  // to ten times its RTF, and building them only to leave them out held the page for seconds and
  // hundreds of megabytes. Its Base64 takes at least 4 characters for every 3 of the JSON.
  const room = limit - (visible.length - 1 + GROUP_START.length + "}}".length);
  const json = await documentJSON(document, pause, Math.floor((room * 3) / 4) - PRIVATE_PREFIX_LENGTH - 1);
  if (json !== null) {
    const whole = await withCopy(json);
    if (whole.length <= limit) return whole;
  }
  if (await readsBackAs(top, parts, end, document, tables, turn, pause)) return visible;
  // Past the limit with its copy, and not without it: given whole, to be refused for its size.
  return withCopy(json ?? (await documentJSON(document, pause))!);
}

/** The length of the private group's JSON before the document: its version and checksum. */
const PRIVATE_PREFIX_LENGTH = `{"version":1,"checksum":"${"0".repeat(64)}","content":`.length;

/**
 * Whether a text style only restates the font and size its paragraph states: read back from RTF,
 * such a run has no style of its own and takes that look from its paragraph, as the editor shows
 * it. (Where the paragraph leaves either to the reader, a run stating it has a look of its own.)
 */
function restatesItsParagraph(mark: Attrs, paragraph: Attrs): boolean {
  if (mark.type !== "textStyle") return false;
  const attrs = attrsOf(mark);
  return (
    typeof attrs.fontFamily === "string" &&
    attrs.fontFamily === paragraph.fontFamily &&
    typeof attrs.fontSize === "string" &&
    attrs.fontSize === paragraph.fontSize &&
    ["color", "backgroundColor", "lineHeight", "rtfRun"].every((key) => attrs[key] === undefined || attrs[key] === null)
  );
}

/**
 * `document` as its RTF reads back: the text styles that only restate their paragraph's font and
 * size taken off its paragraphs' runs, and the carried features an edit made stale as written.
 */
function asWritten(document: EditorNode, tables: Tables): EditorNode {
  return withRunsAsWritten(document, tables, false);
}

function withRunsAsWritten(node: EditorNode, tables: Tables, top: boolean): EditorNode {
  const children = childrenOf(node);
  // Restatements are known in the top-level paragraphs that state their font and size.
  const paragraph = top && node.type === "paragraph" && !tables.leftUnstated.has(node) ? attrsOf(node) : null;
  let changed = false;
  const content = children.map((child) => {
    if (child.type !== "text") {
      const next = withRunsAsWritten(child, tables, node.type === "doc");
      if (next !== child) changed = true;
      return next;
    }
    const own = marksOf(child);
    const written = tables.rewritten.get(child);
    let marks = written === undefined ? own : own.map((mark) => (mark.type === "textStyle" ? { ...mark, attrs: { ...attrsOf(mark), rtfRun: written } } : mark));
    if (paragraph) marks = marks.filter((mark) => !restatesItsParagraph(mark, paragraph));
    if (marks === own || (written === undefined && marks.length === own.length)) return child;
    changed = true;
    const { marks: _, ...rest } = child;
    return marks.length > 0 ? { ...rest, marks } : rest;
  });
  return changed ? { ...node, content } : node;
}

/** Characters of RTF read back at a time: each part's reading and nodes are let go before the next. */
const READ_BACK_CHARS = 250_000;

/**
 * Whether the foreign reader reads the visible RTF (`top`, the head, then `parts`, the lines of
 * each top-level block, then `tail`, what the file held after its text) as `document` as written
 * (`asWritten`): exactly, but for runs whose text style only restates their paragraph's font and
 * size (words typed in the file's own font, say), which read back without one and look the same,
 * and carried features an edit made stale. Read a part at a time, after the head, where a block's lines
 * start afresh (\pard\plain), as they then read the same as in the whole: at once, the reading
 * and two whole documents of a long reference held the page's memory at twice its size.
 */
async function readsBackAs(
  top: string,
  parts: readonly string[],
  tail: string,
  document: EditorNode,
  tables: Tables,
  turn: () => Promise<void>,
  pause: () => Promise<void> | undefined,
): Promise<boolean> {
  try {
    const { foreignEditorDocument } = await import("./foreign");
    const check = schema();
    const blocks = document.type === "doc" ? childrenOf(document) : null;
    const sameAs = async (rtf: string, content: EditorNode): Promise<boolean> => {
      const read = await documentFromJSON(check, await foreignEditorDocument(rtf, turn), turn);
      const expected = await documentFromJSON(check, content, turn);
      if (!read.sameMarkup(expected) || read.childCount !== expected.childCount) return false;
      for (let i = 0; i < read.childCount; i += 1) {
        if (!read.child(i).eq(expected.child(i))) return false;
        const due = pause();
        if (due) await due;
      }
      return true;
    };
    if (!blocks || blocks.length !== parts.length) return await sameAs(`${top}${parts.join("")}${tail}}`, asWritten(document, tables));
    let start = 0;
    while (start < parts.length) {
      let end = start + 1;
      let length = parts[start]!.length;
      while (end < parts.length && (length < READ_BACK_CHARS || !parts[end]!.startsWith("\\pard\\plain"))) {
        length += parts[end]!.length;
        end += 1;
      }
      const part = asWritten({ ...document, content: blocks.slice(start, end) }, tables);
      if (!(await sameAs(`${top}${parts.slice(start, end).join("")}${tail}}`, part))) return false;
      start = end;
    }
    return true;
  } catch {
    return false;
  }
}

let editorSchema: Schema | null = null;
/** The schema of the editor's documents, built once. */
export function schema(): Schema {
  editorSchema ??= getSchema(editorExtensions());
  return editorSchema;
}

function decodeBase64Lenient(text: string): Uint8Array {
  const trimmed = text.replace(/=+$/, "");
  const padded = trimmed + "=".repeat((4 - (trimmed.length % 4)) % 4);
  const binary = atob(padded);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

/** The editor document of a valid private group, or null; any failure is silent. */
async function privateDocument(text: string, check: Schema): Promise<EditorNode | null> {
  const found = /\{\\\*\\quenfalldata ([A-Za-z0-9+/=]+)\}/.exec(text);
  if (!found) return null;
  try {
    const json = new TextDecoder("utf-8", { fatal: true }).decode(decodeBase64Lenient(found[1]!));
    const data = JSON.parse(json) as { version?: unknown; checksum?: unknown; content?: { type?: unknown } } | null;
    if (!data || typeof data !== "object" || data.version !== 1) return null;
    if (!data.content || typeof data.content !== "object" || data.content.type !== "doc") return null;
    const outside = text.slice(0, found.index) + text.slice(found.index + found[0].length);
    if (data.checksum !== (await sha256Hex(outside))) return null;
    // A matching checksum only says the visible part is unchanged; the content itself must
    // still be a document this editor can hold.
    // (Schema.nodeFromJSON is Node.fromJSON bound to this schema.)
    check.nodeFromJSON(data.content).check();
    return cleanDocumentStyles(data.content as EditorNode);
  } catch {
    return null;
  }
}

// Headers and footers themselves, not the header and footer distances of the page (\headery, \footery).
const REFUSED = /\\(?:pict|object|shp|trowd|footnote|endnote|annotation|field|(?:header|footer)[lrf]?)(?![A-Za-z0-9_])/i;

/**
 * The editor document of RTF: the document of a valid private group, else the file as the
 * foreign reader reads it; throws with one sentence for RTF whose content cannot be kept.
 */
export async function fromRTF(text: string, check: Schema = schema()): Promise<EditorNode> {
  const document = await privateDocument(text, check);
  if (document) return document;
  // Read from the raw text before any reading, wherever the word stands; the table refuses the rest.
  if (REFUSED.test(text)) throw new Error(UNKEEPABLE_RTF);
  const { foreignEditorDocument } = await import("./foreign");
  return foreignEditorDocument(text, pageTurn);
}

/**
 * What to show of an RTF file that is only read, never saved (a preview, the assistant's
 * context): the document of a valid private group, else the foreign reader's HTML, which
 * where the editor cannot open the file shows its text and layout as plain paragraphs can.
 * Throws for RTF that is not well formed and, when `refuseEmbedded`, still for embedded or
 * page content (pictures, tables, fields, notes…).
 */
export async function shownRTF(text: string, check: Schema = schema(), refuseEmbedded = false): Promise<EditorNode | string> {
  const document = await privateDocument(text, check);
  if (document) return document;
  const { renderRtf } = await import("./foreign");
  if (REFUSED.test(text)) {
    if (refuseEmbedded) throw new Error(UNKEEPABLE_RTF);
  } else {
    try {
      return renderRtf(text);
    } catch (error) {
      if (!(error instanceof Error) || error.message !== UNKEEPABLE_RTF) throw error;
    }
  }
  return renderRtf(text, true);
}
