// The document state of one window, shared by chapter editing, outside changes and the shell.
import type { Chapter, ProjectOverview } from "../records";
import type { KeptState } from "./editorPort";
import type { ScrollPlace } from "../editor/settleScroll";

/** One entry of a history poll's answer. */
export interface ChapterStatus {
  id: string;
  status: "external" | "missing" | "invalid" | string;
  message?: string | null;
  data: Chapter | null;
  revision: string | null;
}

/** A chapter's editor state kept while the writer is elsewhere. */
export interface KeptSession {
  state: KeptState;
  revision: string | null;
  scroll: ScrollPlace;
}

/** The shell's state of the open project and the chapter shown. */
export interface DocumentState {
  overview: ProjectOverview | null;
  chapter: Chapter | null;
  revision: string | null;
  dirty: boolean;
  edits: number;
  saving: Promise<void> | null;
  loading: boolean;
  busy: boolean;
  pendingExternal: ChapterStatus | null;
  unavailable: boolean;
  sessions: Map<string, KeptSession>;
}

/** A fresh state with no project. */
export function emptyDocumentState(): DocumentState {
  return {
    overview: null,
    chapter: null,
    revision: null,
    dirty: false,
    edits: 0,
    saving: null,
    loading: false,
    busy: false,
    pendingExternal: null,
    unavailable: false,
    sessions: new Map(),
  };
}

/** The text a failure shows: a command's rejection as the core wrote it, a page failure as "Error: …". */
export function failureText(error: unknown): string {
  return String(error);
}
