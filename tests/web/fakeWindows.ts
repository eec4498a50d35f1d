// A fake desktop shell for the window coordinator: several simulated windows, each with
// its own bridge (events by label, commands, its window), a workspace that records what
// the coordinator asks of it, and the coordinator itself. Events arrive on a timer, as
// JSON copies, like the shell's deliveries.
import { vi } from "vitest";
import type { ShellEvent, ShellWindow } from "../../web/src/bridge";
import { chapterRef, documentKey, referenceRef, type DocumentRef, type ScreenPoint } from "../../web/src/documents/documentRef";
import {
  createDocumentWindows,
  type DocumentWindowHooks,
  type DocumentWindows,
  type ReferenceMutation,
} from "../../web/src/documents/documentWindows";
import { desktopPlatform, type PageBox, type PlatformBridge } from "../../web/src/documents/windowPlatform";

export const ROOT = "/home/writer/Novel";

type Handler = (event: ShellEvent<unknown>) => void;

/** What a simulated window's workspace was asked, and how it answers. */
export class FakeWorkspace {
  readonly open = new Set<string>();
  readonly calls: string[] = [];
  root: string | null = ROOT;
  /** Messages that make the hook of that name fail. */
  readonly failures: Partial<Record<keyof DocumentWindowHooks, string>> = {};
  /** Milliseconds the save hook takes. */
  saveMs = 0;
  /** Milliseconds the accept hook takes before it opens the document. */
  acceptMs = 0;
  readonly notices: [string, boolean][] = [];

  private async step(name: keyof DocumentWindowHooks, text: string): Promise<void> {
    this.calls.push(text);
    const failure = this.failures[name];
    if (failure !== undefined) throw failure.startsWith("Error ") ? new Error(failure.slice(6)) : failure;
  }

  readonly hooks: DocumentWindowHooks<string> = {
    getRoot: () => this.root,
    isEmpty: () => this.open.size === 0,
    accept: async (doc) => {
      if (this.acceptMs > 0) await new Promise((resolve) => setTimeout(resolve, this.acceptMs));
      await this.step("accept", `accept ${documentKey(doc)}`);
      this.open.add(documentKey(doc));
    },
    release: async (doc) => {
      await this.step("release", `release ${documentKey(doc)}`);
      this.open.delete(documentKey(doc));
    },
    focus: async (doc) => this.step("focus", `focus ${documentKey(doc)}${doc.tag ? ` tag ${doc.tag.id}` : ""}`),
    save: async () => {
      this.calls.push("save started");
      await new Promise((resolve) => setTimeout(resolve, this.saveMs));
      await this.step("save", "save done");
    },
    reset: () => this.step("reset", "reset"),
    lock: (locked) => this.step("lock", `lock ${locked}`),
    mutation: (record: ReferenceMutation) => this.step("mutation", `mutation ${record.command} ${String(record.args.path)}`),
    history: (list) => this.step("history", `history ${list.join(",")}`),
    notice: (text, isError = false) => {
      this.notices.push([text, isError]);
    },
    held: () =>
      [...this.open].map((key) =>
        key.startsWith("reference:") ? referenceRef(key.slice(10)) : chapterRef({ id: key.slice(8), title: "" }),
      ),
  };
}

/** One simulated window of the program. */
export class FakeWindow {
  readonly listeners = new Map<string, Set<Handler>>();
  readonly workspace = new FakeWorkspace();
  /** The content area's top-left corner on the screen, in physical pixels. */
  origin: ScreenPoint | null = { x: 0, y: 0 };
  scale = 1;
  /** The tab strip in page pixels. */
  strip: PageBox | null = { left: 0, top: 60, right: 800, bottom: 94 };
  destroyed = false;
  /** Drops every message sent to it, like a page that hangs. */
  silent = false;
  /** Drops every message it sends, like a page that stops answering while it works. */
  muted = false;
  shown = 0;
  coordinator!: DocumentWindows<string>;

  readonly window: ShellWindow;
  readonly bridge: PlatformBridge;

  constructor(
    readonly shell: FakeShell,
    readonly label: string,
  ) {
    this.window = {
      label,
      show: async () => {
        this.shown += 1;
      },
      setFocus: async () => {},
      destroy: async () => shell.destroy(label),
      innerPosition: async () => {
        if (!this.origin) throw "The display server does not tell where windows are.";
        return this.origin;
      },
      scaleFactor: async () => this.scale,
      onCloseRequested: async () => () => {},
    };
    this.bridge = {
      listen: async <T>(event: string, handler: (event: ShellEvent<T>) => void) => {
        const set = this.listeners.get(event) ?? new Set();
        set.add(handler as Handler);
        this.listeners.set(event, set);
        return () => set.delete(handler as Handler);
      },
      emitTo: async (target, event, payload) => {
        if (!this.muted) await shell.emitTo(target, event, payload);
      },
      invokeCommand: (async (command: string, args: Record<string, unknown> = {}) =>
        shell.invoke(label, command, args)) as PlatformBridge["invokeCommand"],
      currentWindow: () => this.window,
    };
  }

  /** Opens a document here as the shell does after a successful claim. */
  async claimAndOpen(doc: DocumentRef): Promise<boolean> {
    const mine = await this.coordinator.claim(doc);
    if (mine) this.workspace.open.add(documentKey(doc));
    return mine;
  }
}

/** The shell: windows by label, event delivery, the window commands. */
export class FakeShell {
  readonly windows = new Map<string, FakeWindow>();
  readonly commands: string[] = [];
  pointer: ScreenPoint | null = { x: 0, y: 0 };
  /** How long a new window's page takes to load its project and report ready; null: never. */
  startMs: number | null = 300;
  /** A message that makes open_document_window fail. */
  openFailure: string | null = null;
  /** A message that makes every emit fail. */
  emitFailure: string | null = null;

  constructor() {
    this.add("main");
  }

  /**
   * Makes a window with its coordinator; it reports ready after `startMs` unless it is main.
   * With `reloaded` it stands for the page of an existing window, loaded again after a crash.
   * With `pageLate`, as for the windows main opens, the page makes its coordinator only when
   * it has started: until then nothing listens and messages to the window are lost, as they
   * are in the program for a page that has not registered its listener yet.
   */
  add(label: string, reloaded = false, pageLate = false): FakeWindow {
    const window = new FakeWindow(this, label);
    this.windows.set(label, window);
    if (!pageLate) this.makeCoordinator(window, reloaded);
    if (label !== "main" && this.startMs !== null) {
      setTimeout(() => {
        if (!window.destroyed) this.startPage(label, reloaded);
      }, this.startMs);
    }
    return window;
  }

  private makeCoordinator(window: FakeWindow, reloaded: boolean): void {
    const platform = desktopPlatform(window.bridge, window.label, () => window.strip);
    window.coordinator = createDocumentWindows(window.workspace.hooks, { ...platform, reloaded });
  }

  /** The window's page has started: it makes its coordinator (unless it has one) and reports ready. */
  startPage(label: string, reloaded = false): void {
    const window = this.get(label);
    if (window.coordinator === undefined) this.makeCoordinator(window, reloaded);
    void window.coordinator.ready();
  }

  get(label: string): FakeWindow {
    const window = this.windows.get(label);
    if (!window) throw new Error(`no window ${label}`);
    return window;
  }

  editorLabels(): string[] {
    return [...this.windows.keys()].filter((label) => label.startsWith("editor-"));
  }

  async emitTo(label: string, event: string, payload: unknown): Promise<void> {
    if (this.emitFailure !== null) throw this.emitFailure;
    const copy = payload === undefined ? null : JSON.parse(JSON.stringify(payload));
    const window = this.windows.get(label);
    if (!window || window.destroyed || window.silent) return;
    setTimeout(() => {
      for (const handler of window.listeners.get(event) ?? []) handler({ event, payload: copy });
    }, 1);
  }

  destroy(label: string): void {
    const window = this.get(label);
    if (window.destroyed) return;
    window.destroyed = true;
    this.windows.delete(label);
    if (label.startsWith("editor-")) void this.emitTo("main", "document-window-closed", label);
  }

  async invoke(caller: string, command: string, args: Record<string, unknown>): Promise<unknown> {
    this.commands.push(`${caller}: ${command}${args.label ? ` ${String(args.label)}` : ""}`);
    switch (command) {
      case "open_document_window": {
        if (this.openFailure !== null) throw this.openFailure;
        const label = String(args.label);
        if (!/^editor-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(label)) throw "Invalid editor window";
        this.add(label, false, true);
        return null;
      }
      case "document_cursor_position":
        if (!this.pointer) throw "There is no pointer to locate.";
        return this.pointer;
      case "document_windows":
        return this.editorLabels();
      case "close_document_windows":
        for (const label of this.editorLabels()) this.destroy(label);
        return null;
      default:
        throw `Unknown command ${command}`;
    }
  }
}

/** Lets `ms` of fake time pass and answers how the operation ended. */
export async function settle<T>(operation: Promise<T>, ms = 1_000): Promise<{ value?: T; error?: string }> {
  const outcome = operation.then(
    (value) => ({ value }),
    (error: unknown) => ({ error: String(error) }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  return outcome;
}

/** Follows an operation without moving time: whether it has settled, and how. */
export function track<T>(operation: Promise<T>): { readonly settled: boolean; outcome: Promise<{ value?: T; error?: string }> } {
  const state = {
    settled: false,
    outcome: operation.then(
      (value) => ({ value }),
      (error: unknown) => ({ error: String(error) }),
    ),
  };
  void state.outcome.then(() => {
    state.settled = true;
  });
  return state;
}
