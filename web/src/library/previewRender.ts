// Turns a reference's bytes into what the preview shows, by kind. Word and RTF
// converters are loaded on first use; every HTML result passes the sanitiser.
import { marked } from "marked";
import { decodeText } from "./decodeText";
import { checkWordSize } from "./docxSize";
import type { FileKind } from "./fileKinds";

/** The HTML of a Word file, pictures reduced to empty images (which the sanitiser drops). */
export async function wordHtml(bytes: Uint8Array): Promise<string> {
  checkWordSize(bytes);
  const mammoth = (await import("mammoth")).default;
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const result = await mammoth.convertToHtml(
    { arrayBuffer: buffer },
    { convertImage: mammoth.images.imgElement(() => Promise.resolve({ src: "" })) },
  );
  return result.value;
}

function isBoldWeight(weight: string): boolean {
  if (weight === "bold" || weight === "bolder") return true;
  const number = Number(weight);
  return Number.isFinite(number) && number >= 600;
}

/** Wraps the content of every bold, italic or underlined span in strong, em and u. */
export function keepSpanEmphasis(root: ParentNode): void {
  for (const span of root.querySelectorAll<HTMLElement>("span")) {
    const style = span.style;
    const wrappers: string[] = [];
    if (style.textDecoration.includes("underline") || style.textDecorationLine.includes("underline")) wrappers.push("u");
    if (style.fontStyle === "italic") wrappers.push("em");
    if (isBoldWeight(style.fontWeight)) wrappers.push("strong");
    if (wrappers.length === 0) continue;
    // Outermost first, so that strong ends up innermost.
    let holder: HTMLElement = span;
    const content = [...span.childNodes];
    for (const name of wrappers) {
      const wrapper = span.ownerDocument.createElement(name);
      holder.append(wrapper);
      holder = wrapper;
    }
    holder.append(...content);
  }
}

/** The HTML rtf.js renders for an RTF file, pictures replaced by a marker text. */
export async function rtfHtml(bytes: Uint8Array): Promise<string> {
  const { RTFJS } = await import("rtf.js");
  RTFJS.loggingEnabled(false);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const doc = new RTFJS.Document(buffer, {
    onPicture: () => {
      const marker = document.createElement("span");
      marker.textContent = "[Embedded image]";
      return marker;
    },
  });
  const elements = await doc.render();
  // Built in an inert document so that nothing rendered is ever live on the page.
  const inert = document.implementation.createHTMLDocument("");
  for (const element of elements) inert.body.append(inert.importNode(element, true));
  keepSpanEmphasis(inert.body);
  return inert.body.innerHTML;
}

/** The HTML of a Markdown file, converted by marked with its defaults (small enough to load with the page). */
export async function markdownHtml(bytes: Uint8Array): Promise<string> {
  return marked.parse(decodeText(bytes), { async: false });
}

/** The HTML to sanitise for a reference of an HTML-bearing kind. */
export function htmlFor(kind: FileKind, bytes: Uint8Array): Promise<string> {
  switch (kind) {
    case "word":
      return wordHtml(bytes);
    case "rtf":
      return rtfHtml(bytes);
    case "markdown":
      return markdownHtml(bytes);
    case "html":
      return Promise.resolve(decodeText(bytes));
    default:
      return Promise.reject(new Error(`A ${kind} reference has no HTML preview.`));
  }
}
