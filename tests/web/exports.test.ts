// @vitest-environment happy-dom
import { getSchema } from "@tiptap/core";
import { afterEach, describe, expect, it, vi } from "vitest";
import { editorExtensions } from "../../web/src/editor/extensions";
import type { Chapter, EditorNode } from "../../web/src/records";
import { fromRTF } from "../../web/src/rtf/rtfConverter";
import { closeWarning } from "../../web/src/main/closeWarning";
import { documentHtml, documentText, htmlExport, jsonExport, recoveredRtfExport, rtfExport, textExport, type ExportRequest } from "../../web/src/main/exportBuilders";
import {
  DRAFT_EXPORTED,
  exportUnsavedDrafts,
  leftBehindText,
  notExportedText,
  saveForClose,
  OTHER_WINDOW_DRAFT,
  unsavedDrafts,
  type DraftSources,
} from "../../web/src/main/exportWiring";
import { endedDocuments, endedName, leftBehind, storedDraftExports, storedToExport, type EndedDocument } from "../../web/src/main/endedWindows";
import { namedByTitle, namedForWriter } from "../../web/src/main/writerNames";
import { draftKey } from "../../web/src/main/recoveryDraft";
import { referenceDraftKey } from "../../web/src/references/referenceDraft";
import { chapterRef, referenceRef } from "../../web/src/documents/documentRef";
import { ROOT } from "./fakeWindows";
import { FakeShell } from "./fakeWindows";
import { referenceEditor } from "../../web/src/references/referenceEditor";
import { createReferenceRichEditor } from "../../web/src/references/richEditor";
import { MemoryStorage } from "./memoryStorage";

const schema = getSchema(editorExtensions());
const TAG = { type: "writingTag", attrs: { id: "11111111-1111-4111-8111-111111111111", remark: "note" } };
const tagged: EditorNode = {
  type: "doc",
  content: [
    { type: "heading", attrs: { level: 1 }, content: [{ type: "text", text: "Start" }] },
    { type: "paragraph", content: [{ type: "text", text: "One" }, TAG, { type: "hardBreak" }, { type: "text", text: "two" }] },
    { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "item" }] }] }] },
  ],
};
const chapter: Chapter = { version: 1, id: "22222222-2222-4222-8222-222222222222", title: "My / Book", updated: "2026-01-01T00:00:00.000Z", content: tagged };

describe("export builders", () => {
  it.each([
    ["  My / Book  ", "My - Book"],
    ["", "Untitled chapter"],
  ])("name every export after the title %j", async (title, stem) => {
    expect((await rtfExport(title, tagged)).name).toBe(`${stem}.rtf`);
    expect(htmlExport(title, "").name).toBe(`${stem}.html`);
    expect(jsonExport(title, chapter).name).toBe(`${stem}.novel.json`);
    expect(textExport(title, tagged).name).toBe(`${stem}.txt`);
    expect((await recoveredRtfExport(title, tagged)).name).toBe(`${stem}-recovered.rtf`);
  });

  it("writes RTF without tags that reads back as the tag-free document", async () => {
    const rtf = await rtfExport("T", tagged);
    expect(rtf.extension).toBe("rtf");
    const back = JSON.stringify(await fromRTF(rtf.content));
    expect(back).not.toContain("writingTag");
    expect(back).toContain('"text":"two"');
  });

  it("escapes a hostile title and keeps the body free of tags, url( and script", () => {
    const hostile: EditorNode = {
      type: "doc",
      content: [
        {
          type: "paragraph",
          attrs: { fontFamily: "x;background:url(http://evil/)", lineHeight: "2" },
          content: [
            { type: "text", text: "<script>alert(1)</script>", marks: [{ type: "textStyle", attrs: { color: "red;background-image:url(x)", fontSize: "12pt" } }] },
            TAG,
          ],
        },
      ],
    };
    const html = htmlExport(`</title><script>alert("x")</script>'&`, documentHtml(schema, hostile)).content;
    expect(html.startsWith('<!doctype html><html lang="en"><meta charset="UTF-8"><title>&lt;/title&gt;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39;&amp;</title><style>body{max-width:46em;')).toBe(true);
    expect(html).toContain("<h1>&lt;/title&gt;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39;&amp;</h1>");
    expect(html).not.toContain("url(");
    expect(html).not.toMatch(/<script/i);
    expect(html).not.toContain("data-writing-tag");
    expect(html).toContain("&lt;script&gt;alert(1)&lt;/script&gt;");
    expect(html).toContain("line-height: 2");
    expect(html).toContain("font-size: 12pt");
    expect(html.endsWith("</body></html>")).toBe(true);
  });

  it("writes the chapter record without tags, members in record order, two-space indentation", () => {
    const json = jsonExport("ignored", chapter).content;
    expect(json).not.toContain("writingTag");
    expect(Object.keys(JSON.parse(json))).toEqual(["version", "id", "title", "updated", "content"]);
    expect(json.split("\n")[1]).toBe('  "version": 1,');
  });

  it("writes plain text: title, empty line, blocks separated by an empty line, breaks as line feeds", () => {
    expect(documentText(tagged)).toBe("Start\n\nOne\ntwo\n\nitem");
    expect(textExport("", tagged).content).toBe("\n\nStart\n\nOne\ntwo\n\nitem");
    expect(textExport(" My title ", tagged).content.startsWith(" My title \n\n")).toBe(true);
  });
});

describe("close warning", () => {
  afterEach(() => document.body.replaceChildren());
  const setup = (overrides: Partial<Parameters<typeof closeWarning>[0]> = {}) => {
    const calls: string[] = [];
    const deps = {
      save: vi.fn(async () => void calls.push("save")),
      close: vi.fn(async () => void calls.push("close")),
      unlock: vi.fn(async () => void calls.push("unlock")),
      exportDraft: vi.fn(async (): Promise<string | null> => DRAFT_EXPORTED),
      notice: vi.fn(),
      ...overrides,
    };
    // happy-dom's dialog lacks the modal flag handling we need only for open/close.
    const flow = closeWarning(deps);
    return { flow, deps, calls, $: (id: string) => document.getElementById(id) as HTMLButtonElement };
  };

  it("saves then closes, marking the page as closing", async () => {
    const { flow, calls } = setup();
    expect(flow.allowUnload()).toBe(false);
    await flow.request();
    expect(calls).toEqual(["save", "close"]);
    expect(flow.allowUnload()).toBe(true);
  });

  it("a failing save opens the warning with its text and unlocks; close anyway then closes without saving", async () => {
    const { flow, deps, calls, $ } = setup({
      save: vi.fn(async () => {
        throw new Error("Resolve the external file change before saving. Your current draft is preserved.");
      }),
    });
    await flow.request();
    expect(flow.dialog.open).toBe(true);
    expect($("close-warning-error").textContent).toBe("Resolve the external file change before saving. Your current draft is preserved.");
    expect(calls).toEqual(["unlock"]);
    expect(flow.allowUnload()).toBe(false);
    // A second request while the warning is open only focuses "Keep writing".
    await flow.request();
    expect(deps.save).toHaveBeenCalledTimes(1);
    $("close-anyway").click();
    await vi.waitFor(() => expect(calls).toEqual(["unlock", "close"]));
    expect(deps.save).toHaveBeenCalledTimes(1);
  });

  it("an export that failed and then succeeded leaves the save's failure as the reason, not the old export error", async () => {
    const SAVE_FAILED = "The chapter \u201cHarbour\u201d could not be saved: the disk is full.";
    let attempts = 0;
    const { flow, $ } = setup({
      save: vi.fn(async () => {
        throw new Error(SAVE_FAILED);
      }),
      exportDraft: vi.fn(async (): Promise<string | null> => {
        attempts += 1;
        if (attempts === 1) throw new Error("The export folder is read-only.");
        return DRAFT_EXPORTED;
      }),
    });
    await flow.request();
    $("close-export-draft").click();
    await vi.waitFor(() => expect($("close-warning-error").textContent).toBe("Export failed: The export folder is read-only."));
    await vi.waitFor(() => expect($("close-export-draft").disabled).toBe(false));
    $("close-export-draft").click();
    await vi.waitFor(() => expect($("close-export-status").textContent).toBe(DRAFT_EXPORTED));
    expect($("close-warning-error").textContent).toBe(SAVE_FAILED);
  });

  it("ignores requests while a step runs", async () => {
    let release!: () => void;
    const { flow, deps } = setup({ save: vi.fn(() => new Promise<void>((resolve) => (release = resolve))) });
    const first = flow.request();
    await flow.request();
    expect(deps.save).toHaveBeenCalledTimes(1);
    expect(document.getElementById("close-anyway")!.hasAttribute("disabled")).toBe(true);
    release();
    await first;
    expect(deps.close).toHaveBeenCalledTimes(1);
  });

  /** A window's real reference editor holding World/notes.md, clean or typed in. */
  const openNotes = async (typed: boolean) => {
    const paper = document.body.appendChild(document.createElement("div"));
    const reference = referenceEditor({
      call: async <T,>(command: string): Promise<T> => {
        if (command === "load_reference_text") return { text: "Notes", revision: "r1", fileRevision: "f1", tags: [], tagsStale: false } as T;
        throw `unexpected ${command}`;
      },
      getRoot: () => "/p",
      status: () => {},
      notice: () => {},
      onMode: () => {},
      onSaved: () => {},
      onChanged: () => {},
      createRichEditor: createReferenceRichEditor,
      paper,
      scroller: () => null,
      wordCount: () => {},
      storage: new MemoryStorage(),
    });
    await reference.open("World/notes.md");
    if (typed) {
      const area = reference.plainArea()!;
      area.value += " typed";
      area.dispatchEvent(new Event("input"));
    }
    return reference;
  };
  // "Export unsaved draft" wired as the shell wires it: the real export list and writer loop.
  const exportWith = (sources: DraftSources, cancelAt = -1, overrides: Partial<Parameters<typeof closeWarning>[0]> = {}) => {
    const written: string[] = [];
    const contents: string[] = [];
    const notice = vi.fn();
    const write = async (request: ExportRequest) => {
      if (written.length === cancelAt) return null;
      contents.push(request.content);
      written.push(`${request.name} ${request.mime} ${request.extension === "txt" ? request.content : ""}`.trim());
      return `/out/${request.name}`;
    };
    const made = setup({ exportDraft: () => exportUnsavedDrafts(sources, write, notice), notice, ...overrides });
    return { ...made, written, contents, notice };
  };
  const draftSetup = async (chapterState: "none" | "clean" | "dirty", referenceDraft: boolean, cancelAt = -1) =>
    exportWith(
      {
        chapter: chapterState === "none" ? null : { title: "Harbour", document: tagged, dirty: chapterState === "dirty" },
        reference: await openNotes(referenceDraft),
      },
      cancelAt,
    );
  const REFERENCE = "notes-recovered.txt text/plain Notes typed";
  const CHAPTER = "Harbour-recovered.rtf application/rtf";

  it.each([
    ["clean", false, [CHAPTER]],
    ["dirty", false, [CHAPTER]],
    ["clean", true, [REFERENCE]],
    ["dirty", true, [REFERENCE, CHAPTER]],
    ["none", true, [REFERENCE]],
  ] as const)("exports a %s chapter with reference draft %s as %j, reference first", async (chapterState, referenceDraft, expected) => {
    const { $, written, notice } = await draftSetup(chapterState, referenceDraft);
    $("close-export-draft").click();
    await vi.waitFor(() => expect($("close-export-status").textContent).toBe("Draft exported. You can keep writing or close anyway."));
    expect(written).toEqual(expected);
    expect(notice.mock.calls).toEqual(expected.map((entry) => [`Exported to /out/${entry.split(" ")[0]}`]));
  });

  it("stops at a cancelled first dialog without a status, and reports having nothing to export", async () => {
    const cancelled = await draftSetup("dirty", true, 0);
    cancelled.$("close-export-draft").click();
    await vi.waitFor(() => expect(cancelled.$("close-export-draft").disabled).toBe(false));
    expect(cancelled.written).toEqual([]);
    expect(cancelled.$("close-export-status").textContent).toBe("");
    document.body.replaceChildren();

    const empty = await draftSetup("none", false);
    empty.$("close-export-draft").click();
    await vi.waitFor(() => expect(empty.notice).toHaveBeenCalledWith("Export failed: There is no open draft to export.", true));
    expect(empty.$("close-warning-error").textContent).toBe("Export failed: There is no open draft to export.");
  });

  // Main's warning names an editor window's failed save: the words to export are that window's.
  describe("with detached editor windows", () => {
    const beta: EditorNode = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Beta words typed." }] }] };
    const BETA = "Beta-recovered.rtf application/rtf";
    const ALPHA = "Alpha-recovered.rtf application/rtf";
    // Several RTF conversions and window round trips: more than the default second on a loaded machine.
    const WAIT = { timeout: 10_000 };
    const NOTES = "notes-recovered.txt text/plain Notes typed";

    /** Main with Alpha shown and two editor windows answering `drafts` as given. */
    const windows = async (editorDrafts: Array<(() => Promise<unknown>) | "clean">, mainDirty = false) => {
      const shell = new FakeShell();
      // Each window reports ready here, so main knows it before the export asks.
      shell.startMs = null;
      for (const [index, drafts] of editorDrafts.entries()) {
        const window = shell.add(`editor-${index}`);
        window.workspace.hooks.drafts = drafts === "clean" ? () => unsavedDrafts({ chapter: { title: "Calm", document: beta, dirty: false }, reference: null }) : drafts;
        await window.coordinator.ready();
      }
      return exportWith({
        chapter: { title: "Alpha", document: tagged, dirty: mainDirty },
        reference: null,
        others: () => shell.get("main").coordinator.unsavedDrafts(),
      });
    };
    /** An editor window whose save failed: Beta unsaved, and notes.md typed in when `withNotes`. */
    const failedBeta = async (withNotes = true) => {
      const reference = withNotes ? await openNotes(true) : null;
      return () => unsavedDrafts({ chapter: { title: " Beta ", document: beta, dirty: true }, reference });
    };

    it.each([
      ["a failed save elsewhere, main clean", false, [BETA], "Draft exported: \u201cBeta\u201d."],
      ["failed saves here and elsewhere", true, [ALPHA, BETA], "Drafts exported: \u201cAlpha\u201d and \u201cBeta\u201d."],
    ] as const)("%s: exports the unsaved words of every window, named", async (_name, mainDirty, chapters, named) => {
      const { $, written, notice } = await windows([await failedBeta(false), "clean"], mainDirty);
      $("close-export-draft").click();
      await vi.waitFor(() => expect($("close-export-status").textContent).toBe(`${named} You can keep writing or close anyway.`), WAIT);
      expect(written).toEqual(chapters);
      expect(notice.mock.calls.map(([text]) => text)).toEqual(chapters.map((entry) => `Exported to /out/${entry.split(" ")[0]}`));
    });

    it("exports another window's reference draft and chapter, with that window's words", async () => {
      const { $, written, contents } = await windows([await failedBeta()]);
      $("close-export-draft").click();
      await vi.waitFor(() =>
        expect($("close-export-status").textContent).toBe(
          "Drafts exported: \u201cWorld/notes.md\u201d and \u201cBeta\u201d. You can keep writing or close anyway.",
        ),
        WAIT,
      );
      expect(written).toEqual([NOTES, BETA]);
      expect(contents[1]).toContain("Beta words typed.");
      expect(contents.join("")).not.toContain("Start");
    });

    it("with every window clean, exports main's chapter as before", async () => {
      const { $, written } = await windows(["clean", "clean"]);
      $("close-export-draft").click();
      await vi.waitFor(() => expect($("close-export-status").textContent).toBe(DRAFT_EXPORTED), WAIT);
      expect(written).toEqual([ALPHA]);
    });

    // A window the shell ended (a hung page) left the coordinator's records with its
    // documents: their words are exported from their recovery drafts, or named as not exported.
    describe("a window that went holding unsaved words", () => {
      const schemaFits = (content: unknown) => {
        try {
          schema.nodeFromJSON(content).check();
          return true;
        } catch {
          return false;
        }
      };
      const ended = async (storage: Storage) => {
        const shell = new FakeShell();
        shell.startMs = null;
        const editor = shell.add("editor-0");
        await editor.coordinator.ready();
        const record = endedDocuments(storage);
        shell.get("main").workspace.hooks.ended = (docs) => record.remember(ROOT, docs);
        for (const doc of [chapterRef({ id: "beta", title: "Beta" }), referenceRef("Notes/harbour.txt"), chapterRef({ id: "calm", title: "Calm" })]) {
          expect(await editor.coordinator.claim(doc)).toBe(true);
        }
        // The shell ends the window: no "closed" from it, only the shell's report.
        shell.destroy("editor-0");
        await vi.waitFor(() => expect(record.list(ROOT).length).toBeGreaterThan(0));
        const titles: Record<string, string> = { beta: "Beta", calm: "Calm" };
        return exportWith({
          chapter: { title: "Alpha", document: tagged, dirty: false },
          reference: null,
          others: () => shell.get("main").coordinator.unsavedDrafts(),
          left: async () => storedDraftExports(storage, record.list(ROOT), (id) => titles[id] ?? null, schemaFits),
        });
      };
      const betaDraft = JSON.stringify({
        data: { version: 1, id: "beta", title: "Beta", updated: "2030-01-01T00:00:00.000Z", content: beta },
        revision: "r1",
      });

      it("exports the words of its chapter and reference drafts; a document it saved gives nothing", async () => {
        const storage = new MemoryStorage();
        storage.setItem(draftKey(ROOT, "beta"), betaDraft);
        storage.setItem(referenceDraftKey(ROOT, "Notes/harbour.txt"), JSON.stringify({ text: "The harbour line typed.", tags: [], revision: "f1" }));
        const { $, written, contents } = await ended(storage);
        $("close-export-draft").click();
        await vi.waitFor(
          () =>
            expect($("close-export-status").textContent).toBe(
              "Drafts exported: \u201cBeta\u201d and \u201cNotes/harbour.txt\u201d. You can keep writing or close anyway.",
            ),
          WAIT,
        );
        expect(written).toEqual([BETA, "harbour-recovered.txt text/plain The harbour line typed."]);
        expect(contents[0]).toContain("Beta words typed.");
        expect($("close-warning-error").textContent).toBe("");
      });

      it("exports, once and with no failure, the words of a window the shell ends while it is asked for them", async () => {
        const SAVE_FAILED = "Could not replace \u201cAlpha\u201d after 6 attempt(s): Permission denied. The destination file is read-only.";
        const storage = new MemoryStorage();
        const gammaWords: EditorNode = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Gamma words typed." }] }] };
        storage.setItem(draftKey(ROOT, "gamma"), JSON.stringify({ data: { version: 1, id: "gamma", title: "Gamma", updated: "2030-01-01T00:00:00.000Z", content: gammaWords }, revision: "r1" }));
        const shell = new FakeShell();
        shell.startMs = null;
        const main = shell.get("main");
        const record = endedDocuments(storage);
        main.workspace.hooks.ended = (docs) => record.remember(ROOT, docs);
        const beta = shell.add("editor-0");
        beta.workspace.hooks.drafts = await failedBeta(false);
        await beta.coordinator.ready();
        const gamma = shell.add("editor-1");
        await gamma.coordinator.ready();
        expect(await gamma.coordinator.claim(chapterRef({ id: "gamma", title: "Gamma" }))).toBe(true);
        // Its page stopped: it never answers, and the shell ends its window while main waits.
        gamma.workspace.hooks.drafts = () => {
          setTimeout(() => shell.destroy("editor-1"), 50);
          return new Promise(() => {});
        };
        const held = (doc: EndedDocument) => main.coordinator.owner({ kind: doc.kind, id: doc.id, title: "" }) !== null;
        const titles: Record<string, string> = { gamma: "Gamma" };
        const { flow, $, written, contents } = exportWith(
          {
            chapter: { title: "Alpha", document: tagged, dirty: true },
            reference: null,
            others: () => main.coordinator.unsavedDrafts(),
            left: (unanswered) => storedDraftExports(storage, storedToExport(unanswered, ROOT, record, held), (id) => titles[id] ?? null, schemaFits),
          },
          -1,
          { save: vi.fn(async () => Promise.reject(new Error(SAVE_FAILED))) },
        );
        await flow.request();
        $("close-export-draft").click();
        // The export has ended once the buttons are given back.
        await vi.waitFor(() => expect($("close-export-draft").disabled).toBe(false), WAIT);
        // The reason the warning came stays, with no failure for what was exported.
        expect($("close-warning-error").textContent).toBe(SAVE_FAILED);
        expect($("close-export-status").textContent).toBe(
          "Drafts exported: \u201cAlpha\u201d, \u201cBeta\u201d and \u201cGamma\u201d. You can keep writing or close anyway.",
        );
        expect(written).toEqual([ALPHA, BETA, "Gamma-recovered.rtf application/rtf"]);
        expect(contents[2]).toContain("Gamma words typed.");
      }, 20_000);

      it("names the documents whose drafts could not be read from storage", async () => {
        const storage = new MemoryStorage();
        storage.setItem(draftKey(ROOT, "beta"), betaDraft);
        storage.setItem(referenceDraftKey(ROOT, "Notes/harbour.txt"), "{}");
        const getItem = storage.getItem.bind(storage);
        // Storage that cannot read the reference's draft: it stays remembered, and is named.
        storage.getItem = (key: string) => {
          if (key === referenceDraftKey(ROOT, "Notes/harbour.txt")) throw new DOMException("gone", "InvalidStateError");
          return getItem(key);
        };
        const { $, written } = await ended(storage);
        $("close-export-draft").click();
        const message = `Export failed: ${notExportedText(["Notes/harbour.txt"])}`;
        await vi.waitFor(() => expect($("close-warning-error").textContent).toBe(message), WAIT);
        expect(message).toBe(
          "Export failed: The unsaved words of \u201cNotes/harbour.txt\u201d could not be exported; they stay in this computer's recovery drafts.",
        );
        expect(written).toEqual([BETA]);
      });
    });

    it.each([
      ["fails", async () => Promise.reject(new Error("The page is gone."))],
      ["answers no drafts", async () => [{ name: "x.rtf", content: 3, extension: "rtf", document: "x" }]],
    ] as const)("writes what it has and then fails when a window %s", async (_name, broken) => {
      const { $, written, notice } = await windows([broken, await failedBeta()]);
      $("close-export-draft").click();
      const message = `Export failed: ${OTHER_WINDOW_DRAFT}`;
      await vi.waitFor(() => expect($("close-warning-error").textContent).toBe(message), WAIT);
      expect(written).toEqual([NOTES, BETA]);
      expect(notice).toHaveBeenLastCalledWith(message, true);
      expect($("close-export-status").textContent).toBe("");
    });

    // A window that went (ended by the shell) left words in its recovery drafts alone: main's
    // close stops for them though every save went through.
    describe("closing main after an editor window went", () => {
      const betaDraft = JSON.stringify({ data: { version: 1, id: "beta", title: "Beta", updated: "2030-01-01T00:00:00.000Z", content: beta }, revision: "r1" });
      const wentWithBeta = async () => {
        const storage = new MemoryStorage();
        storage.setItem(draftKey(ROOT, "beta"), betaDraft);
        const shell = new FakeShell();
        shell.startMs = null;
        const main = shell.get("main");
        const record = endedDocuments(storage);
        main.workspace.hooks.ended = (docs) => record.remember(ROOT, docs);
        const editor = shell.add("editor-0");
        await editor.coordinator.ready();
        expect(await editor.claimAndOpen(chapterRef({ id: "beta", title: "Beta" }))).toBe(true);
        shell.destroy("editor-0");
        await vi.waitFor(() => expect(record.list(ROOT)).toHaveLength(1));
        const held = (doc: EndedDocument) => main.coordinator.owner({ kind: doc.kind, id: doc.id, title: "" }) !== null;
        const steps: string[] = [];
        const made = setup({
          save: () =>
            saveForClose({
              save: async () => void steps.push("save"),
              lockOthers: async () => {
                steps.push("lock others");
                await main.coordinator.lockAll(true);
              },
              leftBehind: () => leftBehind(record, ROOT, held).map((doc) => endedName(doc, (id) => (id === "beta" ? "Beta" : null))),
            }),
        });
        return { ...made, storage, main, steps };
      };

      it("holds the window open with a warning that names the words left behind", async () => {
        const { flow, deps, $, steps } = await wentWithBeta();
        await flow.request();
        expect(steps).toEqual(["save", "lock others"]);
        expect(flow.dialog.open).toBe(true);
        expect(deps.close).not.toHaveBeenCalled();
        expect($("close-warning-error").textContent).toBe(
          "The unsaved words of \u201cBeta\u201d are in no saved file, only in this computer's recovery drafts, because its window closed before they were saved.",
        );
        expect(leftBehindText(["Beta", "World/notes.md"])).toBe(
          "The unsaved words of \u201cBeta\u201d and \u201cWorld/notes.md\u201d are in no saved file, only in this computer's recovery drafts, because their windows closed before they were saved.",
        );
      });

      it.each([
        ["its draft is gone (saved or discarded)", (storage: Storage) => storage.removeItem(draftKey(ROOT, "beta"))],
        ["a window holds the chapter again, and saves it itself", async (_storage: Storage, main: { coordinator: { claim(doc: unknown): Promise<boolean> } }) =>
          expect(await main.coordinator.claim(chapterRef({ id: "beta", title: "Beta" }))).toBe(true)],
      ] as const)("closes once %s", async (_case, change) => {
        const { flow, deps, $, storage, main } = await wentWithBeta();
        await flow.request();
        expect(flow.dialog.open).toBe(true);
        await change(storage, main);
        $("close-retry-save").click();
        await vi.waitFor(() => expect(deps.close).toHaveBeenCalledTimes(1));
        expect(flow.dialog.open).toBe(false);
      });
    });
  });
});

describe("a failed save named in the close warning", () => {
  const id = "3f2b8c1e-0d4a-4e5b-9c7d-1a2b3c4d5e6f";
  it.each([
    [
      "the core's replace failure names the chapter's file by its title",
      `Could not replace '/home/w/Novel/Story/${id}.rtf' after 6 attempt(s): Permission denied. The destination file is read-only.`,
      "Harbour",
      "Could not replace \u201cHarbour\u201d after 6 attempt(s): Permission denied. The destination file is read-only.",
    ],
    ["an empty title reads as the listed name", `Could not write '/n/.quenfall/chapters/${id}.json': full`, "  ", "Could not write \u201cUntitled chapter\u201d: full"],
    ["another chapter's file stays as it is", "Could not replace '/n/Story/other.rtf' after 1 attempt(s): x", "Harbour", "Could not replace '/n/Story/other.rtf' after 1 attempt(s): x"],
    ["a failure naming no file stays as it is", "Resolve the external file change before saving. Your current draft is preserved.", "Harbour", "Resolve the external file change before saving. Your current draft is preserved."],
  ])("%s", (_case, message, title, expected) => {
    expect(namedByTitle(message, { id, title })).toBe(expected);
  });

  // Every notice and message of a window names the project's chapters so.
  const chapters = [
    { id, title: "Harbour" },
    { id: "beta", title: "Beta" },
  ];
  it.each([
    [
      "every chapter's files, its text and its record",
      `Could not replace '/n/Story/${id}.rtf'; could not write '/n/.quenfall/chapters/beta.json'.`,
      null,
      "Could not replace \u201cHarbour\u201d; could not write \u201cBeta\u201d.",
    ],
    [
      "a project folder whose name holds an apostrophe",
      `Could not open the project's save lock; could not replace '/home/w/Writer's Novel/Story/beta.rtf' after 1 attempt(s): x`,
      "/home/w/Writer's Novel",
      "Could not open the project's save lock; could not replace \u201cBeta\u201d after 1 attempt(s): x",
    ],
    ["a chapter's history folder", `Could not read '/n/.quenfall/history/${id}': gone`, null, "Could not read \u201cHarbour\u201d: gone"],
    [
      "a file of no chapter, and a reference named like a chapter's id, stay as they are",
      "Could not replace '/n/Story/gamma.rtf'; could not replace '/n/World/beta.rtf'",
      null,
      "Could not replace '/n/Story/gamma.rtf'; could not replace '/n/World/beta.rtf'",
    ],
  ])("names %s", (_case, message, root, expected) => {
    expect(namedForWriter(message, chapters, root)).toBe(expected);
  });
});
