// The page interface that the desktop shell injects into every page at document
// start, as `window.__QUENFALL__`. In an ordinary browser it is absent.

/** An event as a listener receives it. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface ListenOptions {
  /** Receive only events addressed to this window label (emitTo), not global ones. */
  target?: string;
}

export interface CloseRequestedEvent {
  /** Keeps the window open; the page may destroy it itself later. */
  preventDefault(): void;
}

/** The window the page runs in. Each call is a "plugin:window|…" command, checked by the shell. */
export interface ShellWindow {
  readonly label: string;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  destroy(): Promise<void>;
  /** Top-left corner of the content area on the screen, in physical pixels. */
  innerPosition(): Promise<{ x: number; y: number }>;
  scaleFactor(): Promise<number>;
  /** The user asked to close the window; a handler may hold the close back. */
  onCloseRequested(
    handler: (event: CloseRequestedEvent) => void | Promise<void>,
  ): Promise<UnlistenFn>;
}

/** A download's progress, as the updater reports it. */
export type UpdateDownloadEvent =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: undefined };

/** A newer release that a check found. */
export interface UpdateHandle {
  version: string;
  currentVersion?: string;
  date?: string;
  /** The release notes, plain text. */
  body?: string;
  rawJson?: unknown;
  /** "plugin:updater|download": fetches the package and checks its signature. */
  download(onProgress?: (event: UpdateDownloadEvent) => void, options?: { timeout?: number }): Promise<void>;
  /** "plugin:updater|install": installs and ends the program; answers only by failing. */
  install(options?: { restartAfterInstall?: boolean }): Promise<void>;
  /** Releases the handle; never fails. */
  close(): Promise<void>;
}

/** The updater's page side: "plugin:updater|check", "…|download", "…|install". */
export interface ShellUpdater {
  /** The newer release, or null when none is offered. */
  check(options?: { timeout?: number; headers?: Record<string, string> }): Promise<UpdateHandle | null>;
}

export interface QuenfallShell {
  /**
   * Calls a named command with one argument object. Resolves with the JSON answer;
   * rejects with the failure's message text (a string).
   */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /**
   * Listens to an event: global emits and emits addressed to this window, or with
   * `target` only emits addressed to that label.
   */
  listen<T = unknown>(
    event: string,
    handler: (event: ShellEvent<T>) => void,
    options?: ListenOptions,
  ): Promise<UnlistenFn>;
  once<T = unknown>(
    event: string,
    handler: (event: ShellEvent<T>) => void,
    options?: ListenOptions,
  ): Promise<UnlistenFn>;
  /** Emits to every window. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** Emits to the windows with this label. */
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  currentWindow: ShellWindow;
  updater: ShellUpdater;
}

declare global {
  interface Window {
    __QUENFALL__?: QuenfallShell;
  }
}
