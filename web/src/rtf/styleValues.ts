// The narrow grammar that style values from pasted or imported content must match before
// they are kept: a number with a unit, plain font names, hex or rgb() colours. Anything
// else (url(), expressions, extra declarations) is dropped, so it never reaches the page
// or an exported file.
import type { EditorNode } from "../records";

const LENGTH = /^-?(?:\d+(?:\.\d+)?|\.\d+)(?:pt|px|em|rem|%|in|cm|mm)?$/i;
const FONT_FAMILY = /^[\p{L}\p{N} _'",.-]+$/u;
const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const RGB_COLOUR = /^rgba?\(\s*\d{1,3}(?:\.\d+)?%?\s*,\s*\d{1,3}(?:\.\d+)?%?\s*,\s*\d{1,3}(?:\.\d+)?%?\s*(?:,\s*(?:\d+(?:\.\d+)?|\.\d+)%?\s*)?\)$/i;
const ALIGNMENTS = new Set(["left", "center", "right", "justify"]);

type StyleKind = "length" | "font" | "colour" | "align";

// Which grammar each style attribute of the editor's nodes and marks follows.
const STYLE_ATTRIBUTES: Record<string, StyleKind> = {
  fontSize: "length",
  lineHeight: "length",
  textIndent: "length",
  leftIndent: "length",
  paragraphSpacing: "length",
  fontFamily: "font",
  color: "colour",
  backgroundColor: "colour",
  textAlign: "align",
};

/** Whether a style value may be kept: a number with an optional unit, a plain font name list, or a hex or rgb() colour. */
export function isPlainStyleValue(kind: StyleKind, value: string): boolean {
  const text = value.trim();
  if (text === "") return false;
  switch (kind) {
    case "length":
      return LENGTH.test(text);
    case "font":
      return FONT_FAMILY.test(text);
    case "colour":
      return HEX_COLOUR.test(text) || RGB_COLOUR.test(text);
    case "align":
      return ALIGNMENTS.has(text);
  }
}

/** The attributes with every style value that fails the grammar set to null; other attributes unchanged. */
export function cleanStyleAttributes(attrs: Record<string, unknown>): Record<string, unknown> {
  let copy: Record<string, unknown> | null = null;
  for (const [key, kind] of Object.entries(STYLE_ATTRIBUTES)) {
    const value = attrs[key];
    if (value === undefined || value === null || typeof value === "number") continue;
    if (typeof value === "string" && isPlainStyleValue(kind, value)) continue;
    copy ??= { ...attrs };
    copy[key] = null;
  }
  return copy ?? attrs;
}

/** A copy of an editor document whose node and mark style values all match the grammar. */
export function cleanDocumentStyles(node: EditorNode): EditorNode {
  const copy: EditorNode = { ...node };
  if (node.attrs && typeof node.attrs === "object") copy.attrs = cleanStyleAttributes(node.attrs);
  if (Array.isArray(node.marks)) {
    copy.marks = node.marks.map((mark) => {
      if (!mark || typeof mark !== "object") return mark;
      const record = mark as { attrs?: Record<string, unknown> };
      return record.attrs && typeof record.attrs === "object" ? { ...record, attrs: cleanStyleAttributes(record.attrs) } : mark;
    });
  }
  if (Array.isArray(node.content)) copy.content = node.content.map(cleanDocumentStyles);
  return copy;
}
