// The records the chat bar keeps per document, beside the assistant's shared records.

export type { AssistantHost, DocumentHandle, EditableBlock, PassageSnapshot, ProposedEdit, Story } from "./types";
import type { PassageSnapshot, ProposedEdit } from "./types";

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
  /** When a window last wrote it (milliseconds since 1970); absent in values stored before it was kept. */
  usedAt?: number;
}
