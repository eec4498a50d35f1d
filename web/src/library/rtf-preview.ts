// The preview of an RTF reference, drawn from the editor's own reading of the file: the
// document in a file this program wrote, or the foreign reader's paragraphs, so the preview
// keeps each paragraph's alignment, indents, spacing and the runs' fonts, sizes and colours
// as the editor shows them; a file the editor cannot open is still shown, as well as plain
// paragraphs can. A long file is read and shown in pieces, each in a task of its own, so the
// page answers meanwhile. Loaded on the first RTF preview, with the editor's schema.
import { scrollerOf } from "../editor/settleScroll";
import { sanitizeRtfPreview } from "../sanitize";
import { documentHtml } from "../main/exportBuilders";
import type { EditorNode } from "../records";
import { schema as editorSchema, shownRTF } from "../rtf/rtfConverter";
import { pageTurn } from "../pageTurn";
import { rtfPieces } from "./rtfPieces";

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
  return previewHtml(byteCharacters(bytes));
}

/** rtfPreviewHtml of the file's text. */
async function previewHtml(text: string): Promise<string> {
  const schema = editorSchema();
  const read = await shownRTF(text, schema);
  return typeof read === "string" ? read : documentHtml(schema, read);
}

/** Some of the preview's HTML: the blocks that follow those before it, or, when `fresh`, the preview's first. */
export interface PreviewPiece {
  html: string;
  fresh: boolean;
}

// Characters of RTF per piece: a small first one for the first screen, then larger ones that
// are still read, sanitised and laid out well within a frame or two.
const rtfPieceSize = (index: number): number => Math.min(32_768 * 2 ** index, 262_144);
// Blocks per piece of a document this program wrote, likewise.
const blockCount = (index: number): number => Math.min(128 * 2 ** index, 1024);

/**
 * The HTML of rtfPreviewHtml in pieces, each read in a task of its own after the first (a
 * caller that stops asking stops the reading). Throws as rtfPreviewHtml does, from the piece
 * that holds the fault.
 */
export async function* rtfPreviewPieces(
  bytes: Uint8Array,
  pieceSize = rtfPieceSize,
): AsyncGenerator<PreviewPiece, void, undefined> {
  const schema = editorSchema();
  const text = byteCharacters(bytes);
  if (text.includes("\\quenfalldata")) {
    // Possibly a file this program wrote: shown from the document it carries, some blocks at a time.
    const read = await shownRTF(text, schema);
    if (typeof read === "string") {
      yield { html: read, fresh: true };
      return;
    }
    const blocks: EditorNode[] = read.content ?? [];
    let start = 0;
    for (let index = 0; index === 0 || start < blocks.length; index += 1) {
      if (index > 0) await pageTurn();
      const end = start + blockCount(index);
      yield { html: documentHtml(schema, { ...read, content: blocks.slice(start, end) }), fresh: index === 0 };
      start = end;
    }
    return;
  }
  // A piece costs as much as the HTML it gives: paragraphs of many short runs give several
  // times their RTF in HTML, so pieces of such text are cut smaller, in proportion.
  let htmlPerCharacter = 1;
  const pieces = rtfPieces(text, (index) => Math.max(1, Math.floor(pieceSize(index) / Math.max(1, htmlPerCharacter))));
  let head: string | null = null;
  for (let index = 0; ; index += 1) {
    if (index > 0) await pageTurn();
    const next = pieces.next();
    if (next.done) return;
    const piece = next.value;
    const read = await previewHtml(piece.text);
    htmlPerCharacter = read.length / piece.text.length;
    if (piece.head === null) {
      yield { html: read, fresh: true };
      continue;
    }
    head ??= await previewHtml(piece.head);
    // Every piece after the first reads the head's paragraphs again before its own ("<p></p>"
    // is the reader's answer for none at all).
    if (head === "<p></p>") yield { html: read, fresh: false };
    else if (read.startsWith(head)) yield { html: read.slice(head.length), fresh: false };
    else {
      // Not the reading the cuts were made for: shown from the whole text instead.
      yield { html: await previewHtml(text), fresh: true };
      return;
    }
  }
}

// Paragraphs per chunk: chunks out of view are not laid out until scrolled to.
const CHUNK = 64;

/** The sanitised preview as shown: empty paragraphs keep their line, as in the editor, and the blocks go in chunks laid out near the view only. */
export function rtfPreviewBlock(fragment: DocumentFragment): HTMLElement {
  const shown = fragment.ownerDocument.createElement("div");
  shown.className = "preview-rtf";
  appendRtfPreview(shown, fragment);
  return shown;
}

/** Adds the sanitised blocks of a later piece to the preview `shown`, filling its last chunk first; its chunks are drawn plain until near the view. */
export function appendRtfPreview(shown: HTMLElement, fragment: DocumentFragment): void {
  const owner = fragment.ownerDocument;
  for (const block of fragment.querySelectorAll("p, h1, h2, h3, h4, h5, h6")) {
    if (!block.hasChildNodes()) block.append(owner.createElement("br"));
  }
  const blocks = [...fragment.childNodes];
  const near = nearness(shown);
  let start = 0;
  const last = shown.lastElementChild;
  if (last && last.childNodes.length < CHUNK) {
    start = CHUNK - last.childNodes.length;
    const added = blocks.slice(0, start);
    const full = fullChunks.get(last);
    if (full !== undefined) {
      last.append(...added.map(plainBlock));
      fullChunks.set(last, full + markupOf(owner, added));
    } else last.append(...added);
  }
  for (; start < blocks.length; start += CHUNK) {
    const chunk = owner.createElement("div");
    chunk.className = "preview-chunk";
    const part = blocks.slice(start, start + CHUNK);
    if (near) {
      chunk.append(...part.map(plainBlock));
      fullChunks.set(chunk, markupOf(owner, part));
      shown.append(chunk);
      near.observe(chunk);
    } else {
      chunk.append(...part);
      shown.append(chunk);
    }
  }
}

// A long preview's later chunks go in as their paragraphs' plain text and are drawn in full
// once they come near the view: a paragraph of many short runs is dozens of elements for the
// engine to style and hold, and a preview of a long file of them held gigabytes and paused the
// page for a second at a time while it filled in.

/**
 * The sanitised markup of each chunk drawn plain, sanitised again when it is drawn: markup,
 * not the nodes, so that the page holds neither them nor the script engine's object for each
 * (the sanitiser made one per node), which every collection walked.
 */
const fullChunks = new WeakMap<Element, string>();

/** The markup of `nodes`, taken out of where they were. */
function markupOf(owner: Document, nodes: Node[]): string {
  const holder = owner.createElement("div");
  holder.append(...nodes);
  return holder.innerHTML;
}
const observers = new WeakMap<HTMLElement, IntersectionObserver | null>();

/** A paragraph or heading as its plain text in its own element; anything else as it is. */
function plainBlock(block: Node): Node {
  if (!(block instanceof Element) || !/^(P|H[1-6])$/.test(block.tagName)) return block.cloneNode(true);
  const plain = block.cloneNode(false) as Element;
  const text = block.textContent ?? "";
  if (text) plain.textContent = text;
  else plain.append(block.ownerDocument.createElement("br"));
  return plain;
}

/** The watcher that draws `shown`'s plain chunks in full near its scroller's view; null where there is none (a page without one, a preview not shown). */
function nearness(shown: HTMLElement): IntersectionObserver | null {
  if (observers.has(shown)) return observers.get(shown)!;
  // The first piece goes in before the preview is shown, and in full.
  if (!shown.isConnected) return null;
  const scroller = typeof IntersectionObserver === "function" ? scrollerOf(shown) : null;
  const observer = scroller
    ? new IntersectionObserver((entries) => drawInFull(shown, scroller, observer!, entries), {
        root: scroller,
        rootMargin: "200% 0px",
      })
    : null;
  observers.set(shown, observer);
  return observer;
}

/** Draws in full the plain chunks come near the view, the first chunk in view kept where it was. */
function drawInFull(shown: HTMLElement, scroller: HTMLElement, observer: IntersectionObserver, entries: IntersectionObserverEntry[]): void {
  const near = entries.filter((entry) => entry.isIntersecting && entry.target.parentNode === shown);
  if (near.length === 0) return;
  const top = scroller.getBoundingClientRect().top;
  const chunks = shown.children;
  let anchor: Element | null = null;
  for (const chunk of chunks) {
    if (chunk.getBoundingClientRect().bottom > top) {
      anchor = chunk;
      break;
    }
  }
  const index = anchor ? [...chunks].indexOf(anchor) : -1;
  const before = anchor ? anchor.getBoundingClientRect().top : 0;
  for (const { target } of near) {
    observer.unobserve(target);
    const full = fullChunks.get(target);
    if (full === undefined) continue;
    fullChunks.delete(target);
    target.replaceChildren(sanitizeRtfPreview(full, target.ownerDocument));
  }
  const now = index >= 0 ? chunks[index] : null;
  if (now) {
    const moved = now.getBoundingClientRect().top - before;
    if (moved !== 0) scroller.scrollTop += moved;
  }
}
