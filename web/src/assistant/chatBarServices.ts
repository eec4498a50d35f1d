// What the chat bar takes from the story-context, model and edit-checking modules.
// The bar only calls these; the modules themselves live beside it.
import type { AssistantHost, PassageSnapshot, ProposedEdit } from "./chatBarTypes";

/** The running request as the context module sees it. */
export interface RunningRequest {
  requestId: string;
  cancelled: boolean;
  startedAt: number;
}

/** The model choice of one request; null members let Codex choose. */
export interface ModelSelection {
  model: string | null;
  effort: string | null;
}

/** What the context module is given for one request. */
export interface ContextRequest {
  snapshot: PassageSnapshot;
  settings: ModelSelection;
  request: RunningRequest;
  ensureCurrent(): void;
  status(text: string): void;
  baseSize: number;
}

/** The story context of one request. */
export interface PreparedContext {
  references: unknown;
  storyContext: unknown;
  description: string;
}

/** The story-context module of one bar. */
export interface ContextModule {
  /** Prepares the story context of a request; fails with the context's message. */
  prepare(request: ContextRequest): Promise<PreparedContext>;
  /** Refreshes the context button and the dialog after a change of the bar's state. */
  update(): void;
  /** Opens the "Chat context" dialog. */
  open(): void;
  /** Closes it. */
  close(): void;
  /** Whether it is open here or, popped out, in the chat window. */
  isOpen(): boolean;
  /** The dialog element (`chat-references-dialog`). */
  readonly dialog: HTMLDialogElement;
}

/** The model and reasoning selects of one bar. */
export interface ModelControls {
  /** The selects' container, placed in the context row before `chat-wait`. */
  readonly element: HTMLElement;
  /** Loads the model list after a signed-in connection. */
  load(): Promise<void>;
  /** Enables or disables the selects after a change of the bar's state. */
  update(): void;
  /** The current choice. */
  selection(): ModelSelection;
}

/** What the bar gives its modules when it creates them. */
export interface ModuleOptions {
  host: AssistantHost;
  /** The bar's section; its button `chat-references` opens the context dialog. */
  bar: HTMLElement;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  notice(text: string, isError?: boolean): void;
  /** A request or connection attempt runs, or the bar is locked. */
  busy(): boolean;
  locked(): boolean;
  /** Whether the chat is popped out. */
  popped(): boolean;
  /** Redraws the conversation (the context button's label goes with it). */
  redraw(): void;
}

/** The modules the bar is built with. */
export interface ChatServices {
  /** Checks a reply's edits against the snapshot; throws with the failure's text. */
  validateEdits(snapshot: PassageSnapshot, edits: { blockId: string; text: string }[]): ProposedEdit[];
  createContext(options: ModuleOptions): ContextModule;
  createModelControls(options: ModuleOptions): ModelControls;
}
