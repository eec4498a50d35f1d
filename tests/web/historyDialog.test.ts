// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { paragraphLayout } from "../../web/src/editor/paragraphLayout";
import { historyDialog, type CommandCall, type HistoryDialog, type RestoredTitles } from "../../web/src/main/historyDialog";
import type { Chapter, Snapshot } from "../../web/src/records";

const CHAPTER_ID = "6f1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const OTHER_ID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const TAG_ID = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";

function chapter(title: string, text: string, id = CHAPTER_ID): Chapter {
  return {
    version: 1,
    id,
    title,
    updated: "2026-03-01T10:00:00.000Z",
    content: { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] },
  };
}

function snapshot(key: string, created: number, source: string, label: string, data: Chapter): Snapshot {
  return { key, created, source, label, data };
}

const NEWER = snapshot("b2", Date.UTC(2026, 2, 2, 15, 30), "named", "<b>Before & after's \"cut\"</b>", chapter("The Storm", "Rain on the roof."));
const OLDER = snapshot("a1", Date.UTC(2026, 2, 1, 9, 5), "initial", "Initial version", chapter("Storm draft", "It rained."));

/** A fake core: answers from `answers`, or rejects with the given text; records every call. */
function fakeCore(answers: Record<string, unknown | ((args: Record<string, unknown>) => unknown)>) {
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  const call = (async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    const answer = answers[command];
    const value = typeof answer === "function" ? answer(args) : answer;
    if (value instanceof Rejection) throw value.text;
    return value;
  }) as CommandCall;
  return { call, calls, named: (command: string) => calls.filter((c) => c.command === command) };
}

class Rejection {
  constructor(readonly text: string) {}
}

/** A promise with its settle functions, for answers that arrive later. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const byId = <T extends HTMLElement = HTMLElement>(id: string): T => document.getElementById(id) as T;
const dialogElement = (): HTMLDialogElement => byId<HTMLDialogElement>("history-dialog");
const items = (): HTMLButtonElement[] => [...document.querySelectorAll<HTMLButtonElement>(".history-item")];
const previewText = (): string => byId("history-preview").querySelector(".tiptap")?.textContent ?? "";
const restoreButton = (): HTMLButtonElement => byId<HTMLButtonElement>("restore-version");
const flush = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));
/** Clicks a version and waits for its text to arrive. */
const choose = async (index: number): Promise<void> => {
  items()[index]!.click();
  await flush();
};

/**
 * The dialog lists entries without their chapters and fetches one version on selection:
 * both are answered from the snapshots a test gives as `list_history`.
 */
function versionsFrom(answers: Parameters<typeof fakeCore>[0]): Parameters<typeof fakeCore>[0] {
  if (!("list_history" in answers)) return answers;
  const { list_history: listed, ...rest } = answers;
  let shown: Snapshot[] = [];
  const strip = (value: unknown): unknown => {
    if (!Array.isArray(value)) return value;
    shown = value as Snapshot[];
    return shown.map(({ data: _data, ...entry }) => entry);
  };
  return {
    list_history_entries: (args: Record<string, unknown>) => {
      const value = typeof listed === "function" ? listed(args) : listed;
      return value instanceof Promise ? value.then(strip) : strip(value);
    },
    read_history_version: (args: Record<string, unknown>) =>
      shown.find((entry) => entry.key === args.key) ?? new Rejection("Version not found."),
    ...rest,
  };
}

interface Setup {
  dialog: HistoryDialog;
  notice: ReturnType<typeof vi.fn<(text: string, isError?: boolean) => void>>;
  restore: ReturnType<typeof vi.fn<(entry: Snapshot) => Promise<RestoredTitles | void>>>;
  open: { chapter: Chapter | null };
  current: Chapter;
  core: ReturnType<typeof fakeCore>;
}

function setup(answers: Parameters<typeof fakeCore>[0], restoreImpl?: (entry: Snapshot) => Promise<RestoredTitles | void>): Setup {
  document.body.innerHTML = `
    <dialog id="settings-dialog">
      <h2 id="settings-title">Settings</h2>
      <section class="autoformat-settings"><h3>Manuscript autoformatting</h3></section>
      <button id="settings-done" type="button">Done</button>
    </dialog>`;
  const core = fakeCore(versionsFrom(answers));
  const notice = vi.fn<(text: string, isError?: boolean) => void>();
  const restore = vi.fn<(entry: Snapshot) => Promise<RestoredTitles | void>>(restoreImpl ?? (async () => undefined));
  const open = { chapter: chapter("The Storm", "Rain, now edited.") as Chapter | null };
  const current = chapter("The Storm", "The text being edited.");
  const dialog = historyDialog({
    call: core.call,
    getChapter: () => open.chapter,
    getCurrent: () => current,
    restore,
    notice,
    settingsDialog: byId("settings-dialog"),
    paragraphLayout,
  });
  return { dialog, notice, restore, open, current, core };
}

describe("the dialog's frame", () => {
  it("is one modal dialog in the body with the heading, intro, checkpoint form and reading pane in order", () => {
    setup({});
    const dialog = dialogElement();
    expect(document.querySelectorAll("#history-dialog")).toHaveLength(1);
    expect(dialog.parentElement).toBe(document.body);
    expect(dialog.open).toBe(false);
    expect(dialog.getAttribute("aria-labelledby")).toBe("history-title");
    expect([...dialog.children].map((child) => child.className || child.id || child.tagName)).toEqual([
      "settings-heading",
      "history-intro",
      "checkpoint-form",
      "history-layout",
    ]);
    expect(byId("history-title").textContent).toBe("Chapter history");
    const close = byId<HTMLButtonElement>("history-close");
    expect([close.textContent, close.getAttribute("aria-label")]).toEqual(["×", "Close history"]);
    expect(dialog.querySelector(".history-intro")?.textContent).toBe(
      "Preview any version. Restoring preserves your current draft and all later versions.",
    );

    const name = byId<HTMLInputElement>("checkpoint-name");
    expect([name.getAttribute("aria-label"), name.placeholder, name.maxLength]).toEqual([
      "Checkpoint name",
      "Before an AI rewrite…",
      160,
    ]);
    const submit = byId("checkpoint-form").querySelector("button")!;
    expect([submit.type, submit.textContent]).toEqual(["submit", "Save checkpoint"]);

    expect(byId("history-list").getAttribute("aria-label")).toBe("Saved versions");
    const reading = dialog.querySelector(".history-reading")!;
    expect([...reading.children].map((child) => child.id || child.className)).toEqual([
      "history-selection",
      "history-preview",
      "restore-version",
      "settings-note",
    ]);
    expect(byId("history-selection").textContent).toBe("Select a version");
    expect(restoreButton().textContent).toBe("Restore this version");
    expect(restoreButton().disabled).toBe(true);
    expect(reading.querySelector(".settings-note")?.textContent).toBe(
      "A Before restore checkpoint makes every restore reversible.",
    );
  });

  it("has a read-only, empty rich preview", () => {
    setup({});
    const editor = byId("history-preview").querySelector(".tiptap")!;
    expect(editor.getAttribute("contenteditable")).toBe("false");
    expect(editor.textContent).toBe("");
  });

  it("closes with the close button", async () => {
    const { dialog } = setup({ list_history: [OLDER] });
    await dialog.open();
    expect(dialogElement().open).toBe(true);
    byId("history-close").click();
    expect(dialogElement().open).toBe(false);
  });
});

describe("open and the version list", () => {
  it("lists the open chapter's versions in the order given, with labels shown literally", async () => {
    const { dialog, core } = setup({ list_history: [NEWER, OLDER] });
    await dialog.open();

    expect(core.calls).toEqual([{ command: "list_history_entries", args: { id: CHAPTER_ID } }]);
    expect(dialogElement().open).toBe(true);
    const [first, second] = items();
    expect(items().map((item) => item.dataset.key)).toEqual(["b2", "a1"]);
    expect(first!.type).toBe("button");
    expect(first!.querySelector("strong")?.textContent).toBe("<b>Before & after's \"cut\"</b>");
    expect(first!.querySelector("strong")?.children).toHaveLength(0);
    expect(first!.querySelector("small")?.textContent).toBe(
      `${new Date(NEWER.created).toLocaleString()} · named`,
    );
    expect(second!.querySelector("strong")?.textContent).toBe("Initial version");
    expect(second!.querySelector("small")?.textContent).toMatch(/ · initial$/);
  });

  it("shows the empty text when the chapter has no versions", async () => {
    const { dialog } = setup({ list_history: [] });
    await dialog.open();
    expect(items()).toHaveLength(0);
    expect(byId("history-list").textContent).toBe("No versions yet. Save your first checkpoint above.");
  });

  it("does nothing without an open chapter", async () => {
    const { dialog, core, open } = setup({ list_history: [OLDER] });
    open.chapter = null;
    await dialog.open();
    expect(core.calls).toHaveLength(0);
    expect(dialogElement().open).toBe(false);
  });

  it("shows the dialog only after the list has loaded", async () => {
    const answer = deferred<Snapshot[]>();
    const { dialog } = setup({ list_history: () => answer.promise });
    const opening = dialog.open();
    await flush();
    expect(dialogElement().open).toBe(false);
    answer.resolve([OLDER]);
    await opening;
    expect(dialogElement().open).toBe(true);
    expect(items()).toHaveLength(1);
  });

  it("shows the answer of the latest load when an earlier one arrives last", async () => {
    const answers = [deferred<Snapshot[]>(), deferred<Snapshot[]>()];
    let next = 0;
    const { dialog } = setup({ list_history: () => answers[next++]!.promise });
    const first = dialog.open();
    const second = dialog.open();
    answers[1]!.resolve([NEWER, OLDER]);
    await second;
    answers[0]!.resolve([OLDER]);
    await first;
    expect(items().map((item) => item.dataset.key)).toEqual(["b2", "a1"]);
  });

  it("rejects with the core's text and stays closed when listing fails", async () => {
    const { dialog } = setup({ list_history: new Rejection("Invalid chapter identifier") });
    await expect(dialog.open()).rejects.toBe("Invalid chapter identifier");
    expect(dialogElement().open).toBe(false);
  });

  it("clears the selection and the preview when it opens again", async () => {
    const { dialog } = setup({ list_history: [NEWER, OLDER] });
    await dialog.open();
    await choose(0);
    expect(previewText()).toBe("Rain on the roof.");
    dialogElement().close();

    await dialog.open();
    expect(previewText()).toBe("");
    expect(byId("history-selection").textContent).toBe("Select a version");
    expect(restoreButton().disabled).toBe(true);
    expect(items().some((item) => item.classList.contains("active"))).toBe(false);
  });
});

describe("selecting a version", () => {
  it("shows its content read-only, its title, enables restoring and marks only it active", async () => {
    const { dialog } = setup({ list_history: [NEWER, OLDER] });
    await dialog.open();

    await choose(1);
    expect(previewText()).toBe("It rained.");
    expect(byId("history-selection").textContent).toBe("Storm draft");
    expect(restoreButton().disabled).toBe(false);
    expect(items().map((item) => item.classList.contains("active"))).toEqual([false, true]);

    await choose(0);
    expect(previewText()).toBe("Rain on the roof.");
    expect(byId("history-selection").textContent).toBe("The Storm");
    expect(items().map((item) => item.classList.contains("active"))).toEqual([true, false]);
    expect(byId("history-preview").querySelector(".tiptap")?.getAttribute("contenteditable")).toBe("false");
  });

  it("shows writing tags and paragraph layout as the editors do", async () => {
    const rich = chapter("Tagged", "");
    rich.content = {
      type: "doc",
      content: [
        {
          type: "paragraph",
          attrs: { lineHeight: "2", textIndent: "36pt" },
          content: [
            { type: "text", text: "Here" },
            { type: "writingTag", attrs: { id: TAG_ID, remark: "check <this>" } },
          ],
        },
      ],
    };
    const { dialog } = setup({ list_history: [snapshot("c3", 1, "writing", "Tagged", rich)] });
    await dialog.open();
    await choose(0);
    const paragraph = byId("history-preview").querySelector("p")!;
    expect(paragraph.getAttribute("style")).toContain("line-height: 2");
    expect(paragraph.getAttribute("style")).toContain("text-indent: 36pt");
    const tag = paragraph.querySelector("[data-writing-tag]")!;
    expect(tag.getAttribute("data-writing-tag")).toBe(TAG_ID);
    expect(tag.getAttribute("data-tag-remark")).toBe("check <this>");
  });

  it.each([
    ["a record that fails the chapter check", { ...chapter("Bad", "x"), version: "1" }],
    ["content the editor cannot read", { ...chapter("Bad", "x"), content: { type: "doc", content: [{ type: "nope" }] } }],
  ])("refuses %s with an error notice and keeps the previous selection", async (_name, data) => {
    const bad = snapshot("bad", 2, "external", "Broken", data as unknown as Chapter);
    const { dialog, notice } = setup({ list_history: [bad, OLDER] });
    await dialog.open();
    await choose(1);
    await choose(0);
    expect(notice).toHaveBeenLastCalledWith("Error: This is not a supported Quenfall chapter.", true);
    expect(previewText()).toBe("It rained.");
    expect(byId("history-selection").textContent).toBe("Storm draft");
    expect(items().map((item) => item.classList.contains("active"))).toEqual([false, true]);
  });
});

describe("a version's text", () => {
  it("is fetched only for the selected version, by its chapter and key", async () => {
    const { dialog, core } = setup({ list_history: [NEWER, OLDER] });
    await dialog.open();
    expect(core.named("read_history_version")).toHaveLength(0);
    await choose(1);
    expect(core.named("read_history_version")).toEqual([
      { command: "read_history_version", args: { id: CHAPTER_ID, key: "a1" } },
    ]);
  });

  it("of an earlier selection that arrives last is not shown", async () => {
    const slow = deferred<Snapshot>();
    const { dialog } = setup({
      list_history: [NEWER, OLDER],
      read_history_version: (args: Record<string, unknown>) => (args.key === "a1" ? slow.promise : NEWER),
    });
    await dialog.open();
    items()[1]!.click();
    await choose(0);
    slow.resolve(OLDER);
    await flush();
    expect(previewText()).toBe("Rain on the roof.");
    expect(items().map((item) => item.classList.contains("active"))).toEqual([true, false]);
  });

  it("that cannot be read is an error notice and selects nothing", async () => {
    const { dialog, notice } = setup({
      list_history: [OLDER],
      read_history_version: new Rejection("The snapshot file is damaged"),
    });
    await dialog.open();
    await choose(0);
    expect(notice).toHaveBeenCalledWith("The snapshot file is damaged", true);
    expect(restoreButton().disabled).toBe(true);
    expect(previewText()).toBe("");
  });
});

describe("saving a checkpoint", () => {
  const submit = (): void => {
    byId<HTMLFormElement>("checkpoint-form").dispatchEvent(new Event("submit", { cancelable: true }));
  };
  const submitButton = (): HTMLButtonElement => byId("checkpoint-form").querySelector("button")!;
  const named = snapshot("c9", 9, "named", "Before the rewrite", chapter("The Storm", "edited"));

  it("sends the text being edited with the typed label, then reloads the list and reports", async () => {
    const created = deferred<Snapshot>();
    const lists = [[OLDER], [named, OLDER]];
    const { dialog, core, notice, current } = setup({
      list_history: () => lists.shift(),
      create_checkpoint: () => created.promise,
    });
    await dialog.open();
    await choose(0);
    byId<HTMLInputElement>("checkpoint-name").value = "Before the rewrite";
    submit();

    expect(submitButton().disabled).toBe(true);
    expect(core.named("create_checkpoint")).toEqual([
      { command: "create_checkpoint", args: { data: current, label: "Before the rewrite" } },
    ]);
    created.resolve(named);
    await flush();

    expect(submitButton().disabled).toBe(false);
    expect(byId<HTMLInputElement>("checkpoint-name").value).toBe("");
    expect(core.named("list_history_entries")).toHaveLength(2);
    expect(items().map((item) => item.dataset.key)).toEqual(["c9", "a1"]);
    expect(restoreButton().disabled).toBe(true);
    expect(notice).toHaveBeenCalledWith("Checkpoint saved.");
  });

  it.each([
    ["", "Named checkpoint"],
    ["   ", "   "],
  ])("sends the name %j as %j", async (typed, label) => {
    const { dialog, core } = setup({ list_history: [], create_checkpoint: named });
    await dialog.open();
    byId<HTMLInputElement>("checkpoint-name").value = typed;
    submit();
    await flush();
    expect(core.named("create_checkpoint")[0]?.args.label).toBe(label);
  });

  it("shows a refusal as an error notice, keeps the name and enables the button again", async () => {
    const { dialog, notice, core } = setup({
      list_history: [OLDER],
      create_checkpoint: new Rejection("Chapter exceeds the history size limit"),
    });
    await dialog.open();
    byId<HTMLInputElement>("checkpoint-name").value = "Big";
    submit();
    await flush();
    expect(notice).toHaveBeenCalledWith("Chapter exceeds the history size limit", true);
    expect(notice).not.toHaveBeenCalledWith("Checkpoint saved.");
    expect(byId<HTMLInputElement>("checkpoint-name").value).toBe("Big");
    expect(submitButton().disabled).toBe(false);
    expect(core.named("list_history_entries")).toHaveLength(1);
  });

  it("sends one checkpoint while one is being saved", async () => {
    const created = deferred<Snapshot>();
    const { dialog, core } = setup({ list_history: [], create_checkpoint: () => created.promise });
    await dialog.open();
    submit();
    submit();
    created.resolve(named);
    await flush();
    expect(core.named("create_checkpoint")).toHaveLength(1);
  });
});

describe("restoring", () => {
  it("hands the selected entry to the shell, closes and reports", async () => {
    const restored = deferred<RestoredTitles | void>();
    const { dialog, restore, notice } = setup({ list_history: [NEWER, OLDER] }, () => restored.promise);
    await dialog.open();
    await choose(1);
    restoreButton().click();

    expect(restore).toHaveBeenCalledWith(OLDER);
    expect(restoreButton().disabled).toBe(true);
    expect(dialogElement().open).toBe(true);
    restored.resolve(undefined);
    await flush();
    expect(dialogElement().open).toBe(false);
    expect(notice).toHaveBeenCalledWith("Version restored. Your previous draft is preserved in History.");
  });

  it.each<[string, { before: string; after: string } | undefined, string]>([
    ["another title", { before: "Storm", after: "Tides" }, " The title changed from \u201cStorm\u201d to \u201cTides\u201d."],
    ["a title where the field was blank", { before: "Untitled chapter", after: "Prologue" }, " The title changed from \u201cUntitled chapter\u201d to \u201cPrologue\u201d."],
    ["a blank title", { before: "Prologue", after: "  " }, " The title changed from \u201cPrologue\u201d to \u201cUntitled chapter\u201d."],
    ["the same title with spaces around it", { before: "Tides", after: " Tides " }, ""],
    ["the title blank in both", { before: "Untitled chapter", after: "" }, ""],
    ["no titles from the shell", undefined, ""],
  ])("says so when the restored version has %s", async (_name, titles, added) => {
    const { dialog, notice } = setup({ list_history: [NEWER, OLDER] }, async () => titles);
    await dialog.open();
    await choose(1);
    restoreButton().click();
    await flush();
    expect(notice).toHaveBeenCalledWith("Version restored. Your previous draft is preserved in History." + added);
  });

  it("shows a refusal as an error notice and enables the button again", async () => {
    const refusal = "The chapter changed outside Quenfall. Resolve that change before restoring.";
    const { dialog, notice } = setup({ list_history: [OLDER] }, async () => {
      throw refusal;
    });
    await dialog.open();
    await choose(0);
    restoreButton().click();
    await flush();
    expect(notice).toHaveBeenCalledWith(refusal, true);
    expect(restoreButton().disabled).toBe(false);
    expect(dialogElement().open).toBe(true);
  });

  it("does nothing when another chapter was opened after the list loaded", async () => {
    const { dialog, restore, open, notice } = setup({ list_history: [OLDER] });
    await dialog.open();
    await choose(0);
    open.chapter = chapter("Elsewhere", "Other text", OTHER_ID);
    restoreButton().click();
    await flush();
    expect(restore).not.toHaveBeenCalled();
    expect(notice).not.toHaveBeenCalled();
    expect(dialogElement().open).toBe(true);
  });

  it("does nothing when the list of a newly opened chapter failed to load", async () => {
    const { dialog, restore, open, notice } = setup({
      list_history: (args: Record<string, unknown>) =>
        args.id === CHAPTER_ID ? [OLDER] : new Rejection("The history file is damaged"),
      create_checkpoint: OLDER,
    });
    await dialog.open();
    await choose(0);
    open.chapter = chapter("Elsewhere", "Other text", OTHER_ID);
    byId<HTMLFormElement>("checkpoint-form").dispatchEvent(new Event("submit", { cancelable: true }));
    await flush();
    expect(notice).toHaveBeenCalledWith("The history file is damaged", true);

    restoreButton().click();
    await flush();
    expect(restore).not.toHaveBeenCalled();
  });
});

describe("the Writing history settings section", () => {
  const enabled = (): HTMLInputElement => byId<HTMLInputElement>("snapshots-enabled");
  const minutes = (): HTMLInputElement => byId<HTMLInputElement>("snapshot-minutes");
  const status = (): HTMLElement => byId("history-settings-status");
  const save = (): void => byId("history-settings-save").click();

  it("goes in just before Done, with its controls in order", () => {
    setup({});
    const section = document.querySelector<HTMLElement>("#settings-dialog .history-settings")!;
    expect(section.tagName).toBe("SECTION");
    expect(section.nextElementSibling?.id).toBe("settings-done");
    expect(section.querySelector("h3")?.textContent).toBe("Writing history");
    expect([...section.children].map((child) => child.id || child.className || child.tagName)).toEqual([
      "H3",
      "history-enable",
      "snapshot-interval",
      "settings-note",
      "history-settings-save",
      "history-settings-status",
    ]);
    expect(enabled().type).toBe("checkbox");
    expect(enabled().checked).toBe(true);
    expect(enabled().closest("label")?.textContent?.trim()).toBe("Take automatic snapshots while writing");
    expect(section.querySelector(".snapshot-interval")?.textContent?.replace(/\s+/g, " ").trim()).toBe(
      "Snapshot interval minutes",
    );
    expect([minutes().type, minutes().min, minutes().max, minutes().step, minutes().value]).toEqual([
      "number",
      "1",
      "60",
      "1",
      "5",
    ]);
    expect(minutes().getAttribute("aria-label")).toBe("Snapshot interval in minutes");
    expect(section.querySelector(".settings-note")?.textContent).toBe(
      "Only changed chapters get a snapshot. External changes are always recorded after the file settles, even when timed snapshots are off. History is stored in your project folder and kept until you remove it.",
    );
    expect(byId("history-settings-save").textContent).toBe("Save history settings");
    expect(byId<HTMLButtonElement>("history-settings-save").type).toBe("button");
    expect(status().getAttribute("role")).toBe("status");
  });

  it("loads the project's settings into the controls", async () => {
    const { dialog, core } = setup({ history_settings: { enabled: false, minutes: 17 } });
    await dialog.loadSettings();
    expect(core.calls).toEqual([{ command: "history_settings", args: {} }]);
    expect(enabled().checked).toBe(false);
    expect(minutes().value).toBe("17");
  });

  it("rejects with the core's text when loading fails", async () => {
    const text = "Snapshot interval must be between 1 and 60 minutes";
    const { dialog } = setup({ history_settings: new Rejection(text) });
    await expect(dialog.loadSettings()).rejects.toBe(text);
    expect(minutes().value).toBe("5");
  });

  it.each([
    [true, "1", 1],
    [false, "60", 60],
    [true, "25", 25],
  ])("saves enabled %s with %s minutes", async (checked, typed, sent) => {
    const { core } = setup({ set_history_settings: (args: Record<string, unknown>) => args.settings });
    enabled().checked = checked;
    minutes().value = typed;
    save();
    await flush();
    expect(core.named("set_history_settings")).toEqual([
      { command: "set_history_settings", args: { settings: { enabled: checked, minutes: sent } } },
    ]);
    expect(status().textContent).toBe("Saved");
  });

  it.each(["0", "61", "2.5", "-3"])("sends nothing for %s minutes and reports on the field", async (typed) => {
    const { core } = setup({ set_history_settings: { enabled: true, minutes: 5 } });
    const report = vi.spyOn(minutes(), "reportValidity");
    minutes().value = typed;
    save();
    await flush();
    expect(core.calls).toHaveLength(0);
    expect(report).toHaveBeenCalled();
    expect(status().textContent).toBe("");
  });

  it("sends 0 for an empty field and shows the core's refusal as an error notice", async () => {
    const text = "Snapshot interval must be between 1 and 60 minutes";
    const { core, notice } = setup({ set_history_settings: new Rejection(text) });
    minutes().value = "";
    save();
    await flush();
    expect(core.named("set_history_settings")[0]?.args).toEqual({ settings: { enabled: true, minutes: 0 } });
    expect(notice).toHaveBeenCalledWith(text, true);
    expect(status().textContent).toBe("");
  });
});
