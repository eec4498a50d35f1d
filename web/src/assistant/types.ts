// The records the assistant's page modules exchange: captured passages, checked edits,
// the host the workspace hands to the chat bar, and the story around the open document.
import type { ChapterEntry, ReferenceEntry } from "../records";

/** The pages' command call. */
export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

/** One numbered run of text the assistant may change. */
export interface EditableBlock {
  blockId: string;
  from: number;
  to: number;
  text: string;
  /** Compact JSON of the run's marks; absent for an empty paragraph and for plain text. */
  marks?: string;
}

/** A checked edit: its block plus the new text (a line feed stands for a hard break). */
export interface ProposedEdit extends EditableBlock {
  replacement: string;
}

/** The open document or a passage of it, as captured for one request. */
export interface PassageSnapshot {
  key: string;
  title: string;
  root: string;
  reference?: string;
  chapterId: string | null;
  plain: boolean;
  fingerprint: string;
  blocks: EditableBlock[];
}

/** The open document as the chat bar sees it. */
export interface DocumentHandle {
  key: string;
  title: string;
  /** Marks blocks in the active rich editor; null or an empty list clears the mark. */
  highlight(blocks: readonly EditableBlock[] | null): void;
  /** Captures the document or only its selection; throws with the user's sentence. */
  capture(selectionOnly: boolean): PassageSnapshot;
}

/** The open project's chapters and references, and which chapter is shown. */
export interface Story {
  root: string;
  chapters: ChapterEntry[];
  /** Null while a text reference is the active document; absent when no chapter is open. */
  chapterId?: string | null;
  references: ReferenceEntry[];
}

/** What the workspace gives the assistant's pages. */
export interface AssistantHost {
  getDocument(): DocumentHandle | null;
  getStory(): Story | null;
  notice(text: string, isError?: boolean): void;
  /** Applies checked edits to the unchanged document and saves; rejects with the user's sentence. */
  apply(snapshot: PassageSnapshot, edits: readonly ProposedEdit[]): Promise<void>;
}

/** The model and reasoning effort of the next request (null: Codex's default). */
export interface ModelSettings {
  model: string | null;
  effort: string | null;
}
