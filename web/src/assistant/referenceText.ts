// A chosen reference as plain text for the assistant: Word through mammoth's raw text (after
// the archive-size check), RTF through the page-side reader, HTML parsed in an inert document.
import { toBytes } from "../bridge";
import type { EditorNode } from "../records";
import { decodeText } from "../library/decodeText";
import { checkWordSize } from "../library/docxSize";
import { kindOf, type FileKind } from "../library/fileKinds";
import { shownRTF } from "../rtf/rtfConverter";
import type { Invoke } from "./types";

/** The most bytes of one chosen reference. */
export const REFERENCE_BYTES_LIMIT = 2_000_000;
/** The most characters of one chosen reference's text. */
export const REFERENCE_TEXT_LIMIT = 200_000;
export const TOO_LARGE = "Reference is too large for this chat: ";
export const TOO_LONG = "Reference is too long for this chat: ";

/** The kinds of reference the assistant offers and reads. */
export const CONTEXT_KINDS: readonly FileKind[] = ["text", "markdown", "html", "rtf", "word"];

/** True when the assistant can read this reference path. */
export function isContextReference(path: string): boolean {
  return CONTEXT_KINDS.includes(kindOf(path));
}

/** One reference as it goes along with a request. */
export interface ReferenceText {
  name: string;
  text: string;
}

/** The text of an editor document's nodes: writing tags left out, a line feed after each paragraph and heading. */
export function editorDocumentText(node: EditorNode): string {
  if (node.type === "writingTag") return "";
  if (node.type === "text") return typeof node.text === "string" ? node.text : "";
  const inner = (node.content ?? []).map(editorDocumentText).join("");
  return node.type === "paragraph" || node.type === "heading" ? `${inner}\n` : inner;
}

/** The text content of an HTML text's body, parsed where nothing runs or loads. */
export function htmlText(html: string): string {
  const parsed = new DOMParser().parseFromString(html, "text/html");
  return parsed.body?.textContent ?? "";
}

function latin1(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
  return text;
}

async function wordText(bytes: Uint8Array): Promise<string> {
  checkWordSize(bytes);
  const mammoth = (await import("mammoth")).default;
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  return (await mammoth.extractRawText({ arrayBuffer: buffer })).value;
}

/** The bytes of a reference as text, by its kind. */
export async function textOfBytes(path: string, bytes: Uint8Array): Promise<string> {
  switch (kindOf(path)) {
    case "word":
      return wordText(bytes);
    case "rtf": {
      const read = await shownRTF(latin1(bytes), undefined, true);
      return typeof read === "string" ? htmlText(read) : editorDocumentText(read);
    }
    case "html":
      return htmlText(decodeText(bytes));
    default:
      return decodeText(bytes);
  }
}

/** Reads one chosen reference through `read_reference` as plain text within the limits. */
export async function referenceText(invoke: Invoke, path: string): Promise<ReferenceText> {
  const bytes = toBytes(await invoke<unknown>("read_reference", { path }));
  if (bytes.length > REFERENCE_BYTES_LIMIT) throw new Error(TOO_LARGE + path);
  const text = await textOfBytes(path, bytes);
  if (text.length > REFERENCE_TEXT_LIMIT) throw new Error(TOO_LONG + path);
  return { name: path, text };
}
