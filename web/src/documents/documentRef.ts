// The documents that tabs and windows pass around (chapters and text references), their
// keys, and the messages the windows of the workspace exchange about them.
//
// Use: `chapterRef(entry)` or `referenceRef(path)` makes a `DocumentRef`; `documentKey(doc)`
// names it in the owner table and in the tab strip (`data-document-key`); `windowLabelOf`
// reads the page's own window label from its address.
import type { TagEntry } from "../records";

/** What a document is: a chapter or a text reference. */
export type DocumentKind = "chapter" | "reference";

/** A writing tag to show once the document is open: the tag entry with its project root. */
export interface DocumentTag extends TagEntry {
  root: string;
}

/** A document as the tabs and the window coordinator pass it. */
export interface DocumentRef {
  kind: DocumentKind;
  /** The chapter id, or the reference's project-relative path with "/" separators. */
  id: string;
  title: string;
  /** Only when the document is opened to show this writing tag. */
  tag?: DocumentTag;
}

/** A point on the screen (physical pixels in the desktop program). */
export interface ScreenPoint {
  x: number;
  y: number;
}

/** The title of a chapter that has none. */
export const UNTITLED_CHAPTER = "Untitled chapter";

/** The label of the main window. */
export const MAIN_WINDOW = "main";

/** The text that names a document in the owner table and the tab strip: kind, ":" and id. */
export function documentKey(doc: Pick<DocumentRef, "kind" | "id">): string {
  return `${doc.kind}:${doc.id}`;
}

/** The last "/" segment of a reference path. */
export function lastPathSegment(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** A chapter's document; an empty title reads "Untitled chapter". */
export function chapterRef(chapter: { id: string; title: string }): DocumentRef {
  return { kind: "chapter", id: chapter.id, title: chapter.title || UNTITLED_CHAPTER };
}

/** A text reference's document, titled by the last segment of its path. */
export function referenceRef(path: string): DocumentRef {
  return { kind: "reference", id: path, title: lastPathSegment(path) };
}

/** The window label a page address names: its `editorWindow` query value, else "main". */
export function windowLabelOf(search: string): string {
  return new URLSearchParams(search).get("editorWindow") || MAIN_WINDOW;
}

/** A document value that came from another window, checked; throws when it is not one. */
export function readDocumentRef(value: unknown): DocumentRef {
  const doc = value as Partial<DocumentRef> | null;
  if (
    typeof doc !== "object" ||
    doc === null ||
    (doc.kind !== "chapter" && doc.kind !== "reference") ||
    typeof doc.id !== "string" ||
    typeof doc.title !== "string"
  ) {
    throw new Error("The document sent by the other window is not valid.");
  }
  const checked: DocumentRef = { kind: doc.kind, id: doc.id, title: doc.title };
  if (typeof doc.tag === "object" && doc.tag !== null) checked.tag = doc.tag;
  return checked;
}

/** The documents in a list from another window, in order; entries that name none are left out. */
export function readDocumentRefs(value: unknown): DocumentRef[] {
  const docs: DocumentRef[] = [];
  for (const entry of Array.isArray(value) ? (value as unknown[]) : []) {
    try {
      docs.push(readDocumentRef(entry));
    } catch {
      // A malformed entry names nothing.
    }
  }
  return docs;
}

/** A request from one window to another, the payload of "document-window-message". */
export interface DocumentWindowRequest {
  source: string;
  target: string;
  /** UUID text naming this request. */
  request: string;
  action: string;
  data?: unknown;
}

/** The answer to a request: `result` on success, `error` (a message text) on failure. */
export interface DocumentWindowReply {
  source: string;
  target: string;
  /** The UUID of the request answered. */
  reply: string;
  result?: unknown;
  error?: string;
}

/**
 * Sent by a window still working on a request, every few seconds until it answers: the
 * asker then knows the window is alive and keeps waiting, however slow the machine is.
 */
export interface DocumentWindowWorking {
  source: string;
  target: string;
  /** The UUID of the request being worked on. */
  working: string;
}

/** One "document-window-message" payload. */
export type DocumentWindowMessage = DocumentWindowRequest | DocumentWindowReply | DocumentWindowWorking;

/** Whether a message answers a request. */
export function isReply(message: DocumentWindowMessage): message is DocumentWindowReply {
  return "reply" in message;
}

/** Whether a message says that a request is still being worked on. */
export function isWorking(message: DocumentWindowMessage): message is DocumentWindowWorking {
  return "working" in message;
}

/** A received payload as a message, or null when it is not one. */
export function readMessage(value: unknown): DocumentWindowMessage | null {
  if (typeof value !== "object" || value === null) return null;
  const message = value as Record<string, unknown>;
  if (typeof message.source !== "string" || typeof message.target !== "string") return null;
  if (typeof message.reply === "string") {
    if ("error" in message && typeof message.error !== "string") return null;
    return message as unknown as DocumentWindowReply;
  }
  if (typeof message.request === "string" && typeof message.action === "string") {
    return message as unknown as DocumentWindowRequest;
  }
  if (typeof message.working === "string") return message as unknown as DocumentWindowWorking;
  return null;
}
