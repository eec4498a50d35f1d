// Stand-ins for the chat bar's host, modules and shell, for the chat tests.
import { vi } from "vitest";
import type { AssistantHost, DocumentHandle, PassageSnapshot, ProposedEdit } from "../../web/src/assistant/chatBarTypes";
import type { ChatServices, ContextModule, ModelControls } from "../../web/src/assistant/chatBarServices";
import { validateEdits } from "../../web/src/assistant/proposals";

/** A document of a few paragraphs whose texts a test can change. */
export class FakeDocument {
  texts: string[];
  title = "Chapter One";
  key: string;
  highlighted: unknown = null;
  selection: number[] | null = null;

  constructor(key: string, texts: string[]) {
    this.key = key;
    this.texts = texts;
  }

  snapshot(selectionOnly: boolean): PassageSnapshot {
    if (selectionOnly && this.selection === null) throw new Error("Select a passage first.");
    const indexes = selectionOnly ? this.selection! : this.texts.map((_, i) => i);
    let from = 1;
    const all = this.texts.map((text, i) => {
      const block = { blockId: `b${i}`, from, to: from + text.length, text };
      from += text.length + 2;
      return block;
    });
    return {
      key: this.key,
      title: this.title,
      root: "/p",
      chapterId: "c1",
      plain: false,
      fingerprint: JSON.stringify(this.texts),
      blocks: indexes.map((i) => all[i]!),
    };
  }

  handle(): DocumentHandle {
    return {
      key: this.key,
      title: this.title,
      highlight: (blocks) => {
        this.highlighted = blocks;
      },
      capture: (selectionOnly) => this.snapshot(selectionOnly),
    };
  }
}

/** A host over one open document (or none), recording notices and applies. */
export function fakeHost(doc: { current: FakeDocument | null }) {
  const notices: [string, boolean][] = [];
  const apply = vi.fn<(snapshot: PassageSnapshot, edits: ProposedEdit[]) => Promise<void>>(() => Promise.resolve());
  const host: AssistantHost = {
    getDocument: () => doc.current?.handle() ?? null,
    getStory: () => null,
    apply,
    notice: (text, isError = false) => notices.push([text, isError]),
  };
  return { host, notices, apply };
}

/** Modules that check edits as the workspace does and add no story context (or run `prepare`). */
export function fakeServices(prepare?: ContextModule["prepare"]): ChatServices {
  return {
    // The workspace's own edit check, so replies are judged as in the program.
    validateEdits: (snapshot, edits) => validateEdits(snapshot.blocks, edits),
    createContext: (): ContextModule => {
      const dialog = document.createElement("dialog");
      dialog.id = "chat-references-dialog";
      dialog.innerHTML = `<select id="chat-chapter-mode"><option value="all">All</option><option value="none">None</option></select>
        <input id="chat-full-text-limit" type="number" value="3">
        <ul><li><label><input type="checkbox" data-chat-chapter-id="c2"> Two</label></li>
        <li><label><input type="checkbox" data-chat-reference-path="Notes/a.md"> a.md</label></li></ul>
        <button id="chat-references-done" type="button">Done</button>`;
      document.body.append(dialog);
      return {
        prepare:
          prepare ??
          (() => Promise.resolve({ references: [], storyContext: [], description: "0 full-text chapters, 0 summaries · 0 references" })),
        update: () => {},
        open: () => dialog.setAttribute("open", ""),
        close: () => dialog.removeAttribute("open"),
        isOpen: () => dialog.hasAttribute("open"),
        dialog,
      };
    },
    createModelControls: (): ModelControls => {
      const element = document.createElement("span");
      element.className = "chat-model-controls";
      return { element, load: () => Promise.resolve(), update: () => {}, selection: () => ({ model: null, effort: null }) };
    },
  };
}

/** A command call whose answers a test settles by hand. */
export function fakeInvoke() {
  const calls: { command: string; args: Record<string, unknown>; resolve(value: unknown): void; reject(error: unknown): void }[] = [];
  const invoke = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      calls.push({ command, args, resolve: resolve as (value: unknown) => void, reject });
    });
  const next = (command: string) => {
    const call = calls.find((item) => item.command === command);
    if (!call) throw new Error(`${command} was not called`);
    calls.splice(calls.indexOf(call), 1);
    return call;
  };
  return { invoke, calls, next };
}

/** Lets pending promise callbacks and short tasks (such as hashing) run. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 4; round += 1) {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, round === 3 ? 20 : 0));
  }
}
