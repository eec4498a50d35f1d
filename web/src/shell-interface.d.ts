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

/** The updater's page side: "plugin:updater|check", "…|download", "…|install". */
export interface ShellUpdater {
  /** The available release ({version, date, body}) or null when up to date. */
  check(): Promise<{ version: string; date?: string; body?: string } | null>;
  /** Downloads the release found by check; progress reports bytes so far and the total when known. */
  download(onProgress?: (downloaded: number, total: number | null) => void): Promise<void>;
  install(): Promise<void>;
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
