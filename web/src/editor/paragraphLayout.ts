// Paragraph layout kept on the blocks themselves (not as text marks), so autoformat and the
// toolbar can set a whole paragraph's spacing, indents, font and space after.
import { Extension } from "@tiptap/core";

/** The layout attributes that paragraphs and headings carry, with the CSS property of each. */
export const PARAGRAPH_LAYOUT_PROPERTIES = {
  lineHeight: "line-height",
  textIndent: "text-indent",
  leftIndent: "padding-left",
  fontFamily: "font-family",
  fontSize: "font-size",
  paragraphSpacing: "margin-bottom",
} as const;

/** One of the layout attribute names. */
export type ParagraphLayoutAttribute = keyof typeof PARAGRAPH_LAYOUT_PROPERTIES;

// Values from pasted or imported HTML must stay plain: a number with an optional unit, or
// plain font names. Anything else (url(), expressions, stray declarations) is dropped.
const LENGTH = /^-?(?:\d+(?:\.\d+)?|\.\d+)(?:pt|px|em|rem|%|in|cm|mm)?$/i;
const FONT_FAMILY = /^[\p{L}\p{N} _'",.-]+$/u;

/** The value kept for one layout attribute, or null when it is empty or not a plain value. */
export function cleanLayoutValue(attribute: ParagraphLayoutAttribute, value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  if (text === "") return null;
  const ok = attribute === "fontFamily" ? FONT_FAMILY.test(text) : LENGTH.test(text);
  return ok ? text : null;
}

/** Adds lineHeight, textIndent, leftIndent, fontFamily, fontSize and paragraphSpacing to paragraphs and headings. */
export const paragraphLayout = Extension.create({
  name: "paragraphLayout",

  addGlobalAttributes() {
    const attributes = Object.fromEntries(
      (Object.entries(PARAGRAPH_LAYOUT_PROPERTIES) as Array<[ParagraphLayoutAttribute, string]>).map(
        ([attribute, property]) => [
          attribute,
          {
            default: null,
            // The style reads a font name back quoted; documents and the RTF font table hold it bare.
            parseHTML: (element: HTMLElement) => {
              const value = element.style.getPropertyValue(property);
              return cleanLayoutValue(attribute, attribute === "fontFamily" ? value.replace(/["']/g, "") : value);
            },
            renderHTML: (attrs: Record<string, unknown>) => {
              const value = cleanLayoutValue(attribute, attrs[attribute]);
              return value === null ? {} : { style: `${property}: ${value}` };
            },
          },
        ],
      ),
    );
    return [{ types: ["paragraph", "heading"], attributes }];
  },
});
