// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { contextDialog, LIMIT_INVALID, UNREADABLE_CONTEXT } from "../../web/src/assistant/contextDialog";
import { CONTEXT_KEY_PREFIX } from "../../web/src/assistant/contextSettings";
import {
  MODEL_KEY,
  MODEL_LIST_UNAVAILABLE,
  MODEL_NOT_REMEMBERED,
  MODEL_UNAVAILABLE,
  MODELS_FAILED,
  modelControls,
  NO_MODELS,
} from "../../web/src/assistant/modelControls";
import type { DocumentHandle, Story } from "../../web/src/assistant/types";
import { MemoryStorage } from "./memoryStorage";

afterEach(() => document.body.replaceChildren());
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const options = (select: HTMLSelectElement) => [...select.options].map((o) => `${o.value}=${o.textContent}${o.selected ? "*" : ""}`);

const LIST = {
  defaultModel: "m2",
  defaultEffort: "high",
  models: [
    { model: "m1", displayName: "Model One", isDefault: true, defaultReasoningEffort: "low", supportedReasoningEfforts: [{ reasoningEffort: "low", description: "Quick" }] },
    {
      model: "m2",
      displayName: "",
      defaultReasoningEffort: "medium",
      supportedReasoningEfforts: [
        { reasoningEffort: "medium", description: "Balanced" },
        { reasoningEffort: "high", description: "Thorough" },
        { reasoningEffort: 7 },
      ],
    },
    { model: "plain" },
    { model: "secret", hidden: true },
    { displayName: "no id" },
  ],
};

function controls(answer: () => Promise<unknown>, storage = new MemoryStorage(), busy = () => false) {
  const notices: string[] = [];
  const made = modelControls({ invoke: <T,>() => answer() as Promise<T>, notice: (text) => notices.push(text), isBusy: busy, storage });
  document.body.append(made.element);
  const model = made.element.querySelector<HTMLSelectElement>("#chat-model")!;
  const effort = made.element.querySelector<HTMLSelectElement>("#chat-effort")!;
  return { made, notices, model, effort, storage };
}

describe("modelControls", () => {
  it("starts unloaded, then chooses the default model with Codex's default effort and remembers it", async () => {
    const c = controls(() => Promise.resolve(LIST));
    expect(options(c.model)).toEqual(["=Connect to load models*"]);
    expect(c.model.disabled && c.effort.disabled).toBe(true);
    expect(c.made.selection()).toEqual({ model: null, effort: null });
    await c.made.load();
    expect(options(c.model)).toEqual(["m1=Model One", "m2=m2*", "plain=plain"]);
    expect(options(c.effort)).toEqual(["medium=Medium", "high=High*"]);
    expect(c.effort.title).toBe("Thorough");
    expect(c.made.selection()).toEqual({ model: "m2", effort: "high" });
    expect(c.storage.getItem(MODEL_KEY)).toBe('{"model":"m2","effort":"high"}');
    // Changing the model takes its own default effort; a model without efforts has "Default" only.
    c.model.value = "m1";
    c.model.dispatchEvent(new Event("change"));
    expect(c.made.selection()).toEqual({ model: "m1", effort: "low" });
    c.model.value = "plain";
    c.model.dispatchEvent(new Event("change"));
    expect(options(c.effort)).toEqual(["=Default*"]);
    expect(c.effort.disabled).toBe(true);
    expect(c.made.selection()).toEqual({ model: "plain", effort: null });
  });

  it("keeps a stored model the list no longer offers, marked unavailable, and refuses to send with it", async () => {
    const storage = new MemoryStorage();
    storage.setItem(MODEL_KEY, '{"model":"gone","effort":5}');
    const c = controls(() => Promise.resolve(LIST), storage);
    await c.made.load();
    expect(options(c.model)[0]).toBe("gone=gone (unavailable)*");
    expect(() => c.made.selection()).toThrow(MODEL_UNAVAILABLE);
    c.model.value = "m1";
    c.model.dispatchEvent(new Event("change"));
    expect(c.made.selection()).toEqual({ model: "m1", effort: "low" });
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ["no list", () => Promise.resolve({ models: null }), "Codex did not return a model list."],
    ["only hidden models", () => Promise.resolve({ models: [{ model: "x", hidden: true }] }), NO_MODELS],
    ["a refused command", () => Promise.reject("Connect to Codex first."), "Connect to Codex first."],
  ])("shows a failed load (%s) and sends without a model", async (_name, answer, text) => {
    const c = controls(answer);
    await c.made.load();
    expect(options(c.model)).toEqual([`=${MODEL_LIST_UNAVAILABLE}*`]);
    expect(c.notices.at(-1)).toContain(MODELS_FAILED);
    expect(c.notices.at(-1)).toContain(text);
    expect(c.made.selection()).toEqual({ model: null, effort: null });
  });

  it("ignores changes while busy and keeps a choice storage refuses", async () => {
    let busy = false;
    const storage = new MemoryStorage();
    const c = controls(() => Promise.resolve(LIST), storage, () => busy);
    await c.made.load();
    busy = true;
    c.made.update();
    expect(c.model.disabled).toBe(true);
    c.model.value = "m1";
    c.model.dispatchEvent(new Event("change"));
    expect(c.made.selection().model).toBe("m2");
    busy = false;
    storage.setItem = () => {
      throw new Error("full");
    };
    c.effort.value = "medium";
    c.effort.dispatchEvent(new Event("change"));
    expect(c.notices).toEqual([MODEL_NOT_REMEMBERED]);
    expect(c.made.selection().effort).toBe("medium");
  });

  it("takes the choice another window made, before sending, on its storage event and before a change", async () => {
    const storage = new MemoryStorage();
    const a = controls(() => Promise.resolve(LIST), storage);
    const b = controls(() => Promise.resolve(LIST), storage);
    await a.made.load();
    await b.made.load();
    a.model.value = "m1";
    a.model.dispatchEvent(new Event("change"));
    expect(storage.getItem(MODEL_KEY)).toBe('{"model":"m1","effort":"low"}');
    // Before b hears of it: its next request and an effort it picks for the old model.
    expect(b.made.selection()).toEqual({ model: "m1", effort: "low" });
    b.effort.value = "medium";
    b.effort.dispatchEvent(new Event("change"));
    expect(storage.getItem(MODEL_KEY)).toBe('{"model":"m1","effort":"low"}');
    expect(options(b.model)).toContain("m1=Model One*");
    // Told by the storage event, b shows a's choice.
    a.model.value = "m2";
    a.model.dispatchEvent(new Event("change"));
    dispatchEvent(new StorageEvent("storage", { key: MODEL_KEY }));
    expect(options(b.model)).toContain("m2=m2*");
    expect(options(b.effort)).toEqual(["medium=Medium*", "high=High"]);
  });
});

describe("contextDialog", () => {
  const story: Story = {
    root: "/p",
    chapters: [
      { id: "c0", title: "One", updated: "" },
      { id: "c1", title: "Two", updated: "" },
      { id: "c2", title: "Three", updated: "" },
      { id: "c3", title: "Four", updated: "" },
    ],
    chapterId: "c2",
    references: [
      { name: "a", path: "Notes/a.md", category: "Notes" },
      { name: "p", path: "Pictures/p.png", category: "Pictures" },
      { name: "w", path: "Notes/w.docx", category: "Notes" },
    ],
  };
  const handle = { key: "/p:chapter:c2", title: "Three" } as DocumentHandle;

  function setup(
    answer: (ids: string[]) => unknown = (ids) => ids.map((id) => ({ id, text: "x".repeat(10), fingerprint: id, title: id, summary: null })),
    storage = new MemoryStorage(),
  ) {
    const button = document.createElement("button");
    button.id = "chat-references";
    document.body.append(button);
    const calls: string[][] = [];
    let changes = 0;
    const context = contextDialog({
      button,
      getStory: () => story,
      getDocument: () => handle,
      invoke: <T,>(_command: string, args: Record<string, unknown> = {}) => {
        calls.push(args.ids as string[]);
        const value = answer(args.ids as string[]);
        return (value instanceof Error ? Promise.reject(value) : Promise.resolve(value)) as Promise<T>;
      },
      notice: () => {},
      isPopped: () => false,
      isBusy: () => false,
      onChange: () => (changes += 1),
      storage,
    });
    const dialog = context.dialog;
    const $ = <T extends HTMLElement>(selector: string) => dialog.querySelector<T>(selector)!;
    return { context, button, storage, calls, changes: () => changes, $, dialog };
  }

  it("draws chapters with their kinds, the count line and the button, and loads entries on opening", async () => {
    const s = setup();
    expect(s.button.textContent).toBe("Context (2)");
    s.button.click();
    await settle();
    expect(s.calls).toEqual([["c0", "c1"]]);
    const rows = [...s.$("#chat-chapter-options").querySelectorAll("label")].map((row) => row.textContent);
    expect(rows).toEqual(["OneFull text", "TwoFull text", "ThreeEditable document · always full text", "Four"]);
    expect(s.$<HTMLInputElement>("#chat-context-chapter-c2").disabled).toBe(true);
    expect([...s.$("#chat-reference-options").querySelectorAll("input")].map((box) => box.dataset.chatReferencePath)).toEqual(["Notes/a.md", "Notes/w.docx"]);
    expect(s.$("#chat-context-count").textContent).toBe("2 background chapters: 2 full text, 0 summaries · 0 references");
    // Limit 1: one chapter at full text, one summary (singular).
    s.$<HTMLInputElement>("#chat-full-text-limit").value = "1";
    s.$("#chat-full-text-limit").dispatchEvent(new Event("change"));
    await settle();
    expect(s.$("#chat-context-count").textContent).toBe("2 background chapters: 1 full text, 1 summary · 0 references");
    expect(s.$("#chat-context-chapter-c0").parentElement!.textContent).toBe("OneSummary needed");
  });

  it.each(["", "abc", "101", "2.5", "-1"])("refuses the full-text limit %j and keeps the setting", (value) => {
    const s = setup();
    s.button.click();
    const field = s.$<HTMLInputElement>("#chat-full-text-limit");
    field.value = value;
    field.dispatchEvent(new Event("change"));
    expect(s.$("#chat-context-error").textContent).toBe(LIMIT_INVALID);
    expect(s.storage.getItem(`${CONTEXT_KEY_PREFIX}/p`)).toBeNull();
  });

  it("turns a ticked chapter into a custom choice keeping the earlier chapters, and remembers references", async () => {
    const s = setup();
    s.button.click();
    await settle();
    const box = s.$<HTMLInputElement>("#chat-context-chapter-c3");
    box.checked = true;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    // The rows are drawn again; the focus goes to the new box of the toggled chapter.
    expect(document.activeElement).not.toBe(box);
    expect(document.activeElement).toBe(s.$("#chat-context-chapter-c3"));
    // The entries' answer draws the rows once more; the focus stays on the same chapter's box.
    await settle();
    expect(s.calls.at(-1)).toEqual(["c0", "c1", "c3"]);
    expect(document.activeElement).toBe(s.$("#chat-context-chapter-c3"));
    const reference = s.$<HTMLInputElement>("#chat-context-reference-1");
    reference.checked = true;
    reference.dispatchEvent(new Event("change", { bubbles: true }));
    expect(document.activeElement).toBe(s.$("#chat-context-reference-1"));
    expect(JSON.parse(s.storage.getItem(`${CONTEXT_KEY_PREFIX}/p`)!)).toEqual({
      mode: "custom",
      fullTextLimit: 3,
      chapters: ["c0", "c1", "c3"],
      references: ["Notes/w.docx"],
    });
    expect(s.$<HTMLSelectElement>("#chat-chapter-mode").value).toBe("custom");
    expect(s.button.textContent).toBe("Context (4)");
    expect(s.button.title).toBe("3 background chapters · 1 references");
    expect(s.changes()).toBe(2);
  });

  it("keeps the choices two windows make, and shows each the other's", async () => {
    const storage = new MemoryStorage();
    const main = setup(undefined, storage);
    const other = setup(undefined, storage);
    other.button.click();
    await settle();
    main.button.click();
    await settle();
    const reference = main.$<HTMLInputElement>("#chat-context-reference-0");
    reference.checked = true;
    reference.dispatchEvent(new Event("change", { bubbles: true }));
    expect(main.button.textContent).toBe("Context (3)");
    // The other window hears of it and shows it, on its button and in its open dialog.
    dispatchEvent(new StorageEvent("storage", { key: `${CONTEXT_KEY_PREFIX}/p` }));
    expect(other.button.textContent).toBe("Context (3)");
    expect(other.$<HTMLInputElement>("#chat-context-reference-0").checked).toBe(true);
    // A change there keeps the reference; so does one made before it heard of a change.
    const mode = other.$<HTMLSelectElement>("#chat-chapter-mode");
    mode.value = "all";
    mode.dispatchEvent(new Event("change"));
    const limit = main.$<HTMLInputElement>("#chat-full-text-limit");
    limit.value = "5";
    limit.dispatchEvent(new Event("change"));
    expect(JSON.parse(storage.getItem(`${CONTEXT_KEY_PREFIX}/p`)!)).toEqual({ mode: "all", fullTextLimit: 5, chapters: [], references: ["Notes/a.md"] });
    expect(main.button.textContent).toBe("Context (4)");
    expect(other.button.textContent).toBe("Context (4)");
  });

  it("shows an answer that is not a list, and drops an older load's answer", async () => {
    const s = setup(() => ({ not: "a list" }));
    s.button.click();
    await settle();
    expect(s.$("#chat-context-error").textContent).toBe(UNREADABLE_CONTEXT);

    let release: (value: unknown) => void = () => {};
    const slow = setup((ids) => (ids.length === 2 ? new Promise((resolve) => (release = resolve)) : []));
    slow.button.click();
    const mode = slow.$<HTMLSelectElement>("#chat-chapter-mode");
    mode.value = "current";
    mode.dispatchEvent(new Event("change"));
    await settle();
    const long = "x".repeat(90_000);
    release([{ id: "c0", text: long, fingerprint: "", title: "", summary: { text: "s" } }, { id: "c1", text: long, fingerprint: "", title: "", summary: null }]);
    await settle();
    // Back to "earlier" (its load never answers): had the older answer been kept, c0 would read "Summary ready".
    mode.value = "earlier";
    mode.dispatchEvent(new Event("change"));
    await settle();
    expect(slow.$("#chat-context-chapter-c0").parentElement!.textContent).toBe("OneFull text");
  });
});
