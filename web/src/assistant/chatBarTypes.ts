// The records the chat bar exchanges with the assistant host and keeps per document.

/** One numbered block of a captured document or passage. */
export interface EditableBlock {
  blockId: string;
  from: number;
  to: number;
  text: string;
  marks?: string;
}

/** A checked edit: its block followed by the new text. */
export interface ProposedEdit extends EditableBlock {
  replacement: string;
}

/** The captured document or passage a request was built from. */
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

/** The open document as the host gives it to the bar. */
export interface DocumentHandle {
  key: string;
  title: string;
  highlight(blocks: EditableBlock[] | null): void;
  capture(selectionOnly: boolean): PassageSnapshot;
}

/** The project's story as the host gives it to the context module. */
export interface Story {
  root: string;
  chapters: { id: string; title: string; updated: string }[];
  chapterId?: string | null;
  references: { name: string; path: string; category: string }[];
}

/** What the workspace hands the chat bar. */
export interface AssistantHost {
  getDocument(): DocumentHandle | null;
  getStory(): Story | null;
  apply(snapshot: PassageSnapshot, edits: ProposedEdit[]): Promise<void>;
  notice(text: string, isError?: boolean): void;
}

/** One message of a conversation; members are absent when not set. */
export interface ChatMessage {
  author: string;
  text: string;
  context?: string;
  edits?: ProposedEdit[];
  snapshot?: PassageSnapshot;
  error?: true;
  proposalId?: string;
  resolved?: "Applied" | "Discarded";
}

/** The conversation of one document. */
export interface ChatState {
  threadId: string | null;
  messages: ChatMessage[];
  draft: string;
  pending: boolean;
}
