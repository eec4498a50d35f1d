// RTF from other programs, rendered with rtf.js (a large module, so this file is only ever
// loaded through a dynamic import) and turned into plain editor HTML. The HTML is built in
// an inert document from DOMParser, never in the live page, and keeps paragraphs,
// alignment, indent, bold, italic, underline, strike-through and the character styles the
// editor keeps as text style (font, size, colour, background) where their values are plain.
import { RTFJS } from "rtf.js";
import { EMBEDDED_IMAGE } from "./rtfConverter";
import { isPlainStyleValue } from "./styleValues";

RTFJS.loggingEnabled(false);

function isBold(style: CSSStyleDeclaration): boolean {
  const weight = style.fontWeight;
  return weight === "bold" || weight === "bolder" || (/^\d+$/.test(weight) && Number(weight) >= 600);
}

// The span styles the editor keeps as text style, each checked against the narrow grammar.
const CHARACTER_STYLES: Array<[property: string, kind: "font" | "length" | "colour"]> = [
  ["font-family", "font"],
  ["font-size", "length"],
  ["color", "colour"],
  ["background-color", "colour"],
];

/** The style text of a rendered span's font, size and colours, plain values only; "" when none. */
function characterStyleText(style: CSSStyleDeclaration): string {
  const declarations: string[] = [];
  for (const [property, kind] of CHARACTER_STYLES) {
    let value = style.getPropertyValue(property).trim();
    // The browser quotes names with spaces; the editor and the RTF font table use them bare.
    if (kind === "font") value = value.replace(/["']/g, "").trim();
    if (value && isPlainStyleValue(kind, value)) declarations.push(`${property}: ${value}`);
  }
  return declarations.join("; ");
}

/** Copies the content of a rendered node into `target` of the inert document, spans as wrappers. */
function copyContent(source: Node, target: Element, inert: Document): void {
  const lines = Array.from(source.childNodes).filter((child) => child instanceof HTMLElement && child.tagName === "DIV");
  for (const child of Array.from(source.childNodes)) {
    if (child.nodeType === 3) {
      target.append(inert.createTextNode(child.textContent ?? ""));
      continue;
    }
    if (!(child instanceof HTMLElement)) continue;
    if (child.tagName === "IMG") throw new Error(EMBEDDED_IMAGE);
    if (child.tagName === "DIV") {
      // rtf.js puts each line of a paragraph that holds "\line" into its own block.
      copyContent(child, target, inert);
      if (child !== lines.at(-1)) target.append(inert.createElement("br"));
      continue;
    }
    let holder: Element = inert.createElement("span");
    copyContent(child, holder, inert);
    if (child.tagName === "SPAN") {
      const style = child.style;
      const characterStyle = characterStyleText(style);
      if (characterStyle) {
        const styled = inert.createElement("span");
        styled.setAttribute("style", characterStyle);
        styled.append(...holder.childNodes);
        holder = inert.createElement("span");
        holder.append(styled);
      }
      const decoration = `${style.textDecoration} ${style.textDecorationLine}`;
      const wraps: Array<[boolean, string]> = [
        [isBold(style), "strong"],
        [style.fontStyle === "italic", "em"],
        [decoration.includes("underline"), "u"],
        [decoration.includes("line-through"), "s"],
      ];
      for (const [applies, tag] of wraps) {
        if (!applies) continue;
        const wrapper = inert.createElement(tag);
        wrapper.append(...holder.childNodes);
        holder = inert.createElement("span");
        holder.append(wrapper);
      }
    }
    target.append(...holder.childNodes);
  }
}

/** HTML of plain paragraphs for foreign RTF, rendered by rtf.js; "<p></p>" when it has none. */
export async function renderRtf(text: string): Promise<string> {
  // rtf.js shows a character background only from \highlight; word processors write \chcbpat,
  // which indexes the same colour table. Escaped backslashes are matched first and kept.
  const source = text.replace(/\\(\\|chcbpat(?![A-Za-z]))/g, (found, word: string) => (word === "\\" ? found : "\\highlight"));
  const bytes = new Uint8Array(source.length);
  for (let i = 0; i < source.length; i += 1) bytes[i] = source.charCodeAt(i) & 0xff;
  const rendered = await new RTFJS.Document(bytes.buffer, {
    onPicture: () => {
      throw new Error(EMBEDDED_IMAGE);
    },
    // Links keep their text only; the address is never put on an element.
    onHyperlink: () => {
      const holder = document.createElement("span");
      return { element: holder, content: holder };
    },
  }).render();
  const inert = new DOMParser().parseFromString("<!doctype html><body></body>", "text/html");
  for (const element of rendered) {
    const paragraph = inert.createElement("p");
    const align = element.style.textAlign;
    if (align && isPlainStyleValue("align", align)) paragraph.style.textAlign = align;
    const indent = element.style.textIndent;
    if (indent && isPlainStyleValue("length", indent)) paragraph.style.textIndent = indent;
    copyContent(element, paragraph, inert);
    inert.body.append(paragraph);
  }
  return inert.body.childElementCount === 0 ? "<p></p>" : inert.body.innerHTML;
}
