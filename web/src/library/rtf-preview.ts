// The preview of an RTF reference, drawn from the editor's own reading of the file: the
// document in a file this program wrote, or the foreign reader's paragraphs, so the preview
// keeps each paragraph's alignment, indents, spacing and the runs' fonts, sizes and colours
// as the editor shows them; a file the editor cannot open is still shown, as well as plain
// paragraphs can. Loaded on the first RTF preview, with the editor's schema.
import { getSchema } from "@tiptap/core";
import type { Schema } from "@tiptap/pm/model";
import { editorExtensions } from "../editor/extensions";
import { documentHtml } from "../main/exportBuilders";
import { shownRTF } from "../rtf/rtfConverter";

let editorSchema: Schema | null = null;

const asciiDecoder = new TextDecoder();

/** The bytes as text of one character per byte, as the editor's loading command hands RTF over. */
export function byteCharacters(bytes: Uint8Array): string {
  // RTF is seven-bit as a rule, and seven-bit bytes decode the same in UTF-8, natively and
  // many times faster than built up character by character.
  let high = 0;
  for (let i = 0; i < bytes.length; i += 1) high |= bytes[i]!;
  if (high < 0x80) return asciiDecoder.decode(bytes);
  const parts: string[] = [];
  // In slices: one call with millions of arguments overflows the stack.
  for (let start = 0; start < bytes.length; start += 8192) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(start, start + 8192) as unknown as number[]));
  }
  return parts.join("");
}

/** The HTML the editor would show for an RTF file, or for one it cannot open, its text and layout as plain paragraphs show them. */
export async function rtfPreviewHtml(bytes: Uint8Array): Promise<string> {
  editorSchema ??= getSchema(editorExtensions());
  const read = await shownRTF(byteCharacters(bytes), editorSchema);
  return typeof read === "string" ? read : documentHtml(editorSchema, read);
}

// Paragraphs per chunk: chunks out of view are not laid out until scrolled to.
const CHUNK = 64;

/** The sanitised preview as shown: empty paragraphs keep their line, as in the editor, and the blocks go in chunks laid out near the view only. */
export function rtfPreviewBlock(fragment: DocumentFragment): HTMLElement {
  const owner = fragment.ownerDocument;
  for (const block of fragment.querySelectorAll("p, h1, h2, h3, h4, h5, h6")) {
    if (!block.hasChildNodes()) block.append(owner.createElement("br"));
  }
  const shown = owner.createElement("div");
  shown.className = "preview-rtf";
  const blocks = [...fragment.childNodes];
  for (let start = 0; start < blocks.length; start += CHUNK) {
    const chunk = owner.createElement("div");
    chunk.className = "preview-chunk";
    chunk.append(...blocks.slice(start, start + CHUNK));
    shown.append(chunk);
  }
  return shown;
}
