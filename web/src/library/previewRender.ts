// Turns a reference's bytes into what the preview shows, by kind. The Word converter is
// loaded on first use; every HTML result passes the sanitiser. RTF has a preview of its own
// (rtf-preview), drawn with the editor's reader.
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

/** The HTML of a Markdown file, converted by marked with its defaults (small enough to load with the page). */
export async function markdownHtml(bytes: Uint8Array): Promise<string> {
  return marked.parse(decodeText(bytes), { async: false });
}

/** The HTML to sanitise for a reference of an HTML-bearing kind. */
export function htmlFor(kind: FileKind, bytes: Uint8Array): Promise<string> {
  switch (kind) {
    case "word":
      return wordHtml(bytes);
    case "markdown":
      return markdownHtml(bytes);
    case "html":
      return Promise.resolve(decodeText(bytes));
    default:
      return Promise.reject(new Error(`A ${kind} reference has no HTML preview.`));
  }
}
