// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { dockedPanelMarkup } from "../../web/src/library/panelMarkup";
import { failureText, referenceLibrary, textBlock, type LibraryHooks, type ReferencePanelState } from "../../web/src/library/referenceLibrary";
import { BUSY_MESSAGE, libraryActions, type MutationAnswer } from "../../web/src/library/libraryActions";
import type { ProjectOverview } from "../../web/src/records";
import { byteCharacters, rtfPreviewBlock, rtfPreviewHtml } from "../../web/src/library/rtf-preview";
import { fromRTF, toRTF, UNKEEPABLE_RTF } from "../../web/src/rtf/rtfConverter";
import { NOT_RTF } from "../../web/src/rtf/foreign";
import { readFileSync } from "node:fs";

const enc = (text: string): Uint8Array => new TextEncoder().encode(text);

function project(paths: string[], folders: string[], root = "/p"): ProjectOverview {
  return {
    root,
    chapters: [],
    // As the core names them: the file name without its last extension.
    references: paths.map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]*$/, ""), category: path.split("/")[0]! })),
    categories: [...new Set(folders.map((f) => f.split("/")[0]!))],
    folders,
    warnings: [],
  };
}

interface Deferred {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

function setup(files: Record<string, string | Uint8Array> = {}, manage?: LibraryHooks["manage"], onEdit?: LibraryHooks["onEdit"]) {
  document.body.innerHTML = '<aside id="reference-panel"></aside>';
  const panel = document.getElementById("reference-panel")!;
  panel.insertAdjacentHTML("afterbegin", dockedPanelMarkup);
  const calls: Array<[string, Record<string, unknown>]> = [];
  const waiting = new Map<string, Deferred>();
  const answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  const call = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    const key = `${command} ${String(args.path ?? "")}`;
    if (waiting.has(key)) {
      return new Promise((resolve, reject) => waiting.set(key, { resolve, reject }));
    }
    const answer = answers.get(command);
    if (answer) return answer(args);
    if (command === "read_reference") {
      const body = files[String(args.path)];
      if (body === undefined) throw "Reference not found.";
      return typeof body === "string" ? enc(body) : body;
    }
    throw `unexpected ${command}`;
  });
  const changes: ReferencePanelState[] = [];
  const onTagSelect = vi.fn<LibraryHooks["onTagSelect"]>();
  const library = referenceLibrary(panel, {
    call: call as LibraryHooks["call"],
    manage,
    onEdit: onEdit ?? vi.fn(() => Promise.resolve()),
    onChange: (state) => changes.push(state),
    onTagSelect,
  });
  const preview = panel.querySelector<HTMLElement>("#preview")!;
  return { panel, library, call, calls, waiting, answers, changes, preview, onTagSelect };
}

const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe("the library list", () => {
  let t: ReturnType<typeof setup>;
  beforeEach(() => {
    t = setup();
    t.library.update(project(["World/city.png", "World/Maps/roads.png", "Notes/a.txt", "Notes/Map notes.txt", "loose.txt"], ["World", "World/Maps", "Notes", "Empty"]));
  });
  const shown = (): string[] =>
    [...t.panel.querySelectorAll<HTMLElement>("[data-folder], [data-path]")].map((e) => e.dataset.folder ?? e.dataset.path!);

  it("draws groups closed and their files only when opened", () => {
    expect(shown()).toEqual(["Empty", "Notes", "World"]);
    t.panel.querySelector<HTMLElement>('[data-folder="Notes"] > summary')!.click();
    expect(shown()).toEqual(["Empty", "Notes", "Notes/a.txt", "Notes/Map notes.txt", "World"]);
    expect(t.library.state().expandedFolders).toEqual(["Notes"]);
    t.panel.querySelector<HTMLElement>('[data-folder="Notes"] > summary')!.click();
    expect(shown()).toEqual(["Empty", "Notes", "World"]);
    expect(t.library.state().expandedFolders).toEqual([]);
    // Toggles under a query show or hide the group but are not remembered.
    const search = t.panel.querySelector<HTMLInputElement>("#ref-search")!;
    search.value = "notes";
    search.dispatchEvent(new Event("input"));
    t.panel.querySelector<HTMLElement>('[data-folder="Notes"] > summary')!.click();
    expect(shown()).toEqual(["Notes"]);
    expect(t.library.state().expandedFolders).toEqual([]);
    search.value = "note";
    search.dispatchEvent(new Event("input"));
    expect(shown()).toEqual(["Notes", "Notes/a.txt", "Notes/Map notes.txt"]);
    expect(t.panel.querySelector('[data-folder="Empty"] .folder-empty')).toBeNull();
    expect(t.panel.querySelector("#add-root-reference-group")?.getAttribute("aria-label")).toBe("Add root group");
  });

  it("filters on typing, opens what passes and reports the view", () => {
    const search = t.panel.querySelector<HTMLInputElement>("#ref-search")!;
    search.value = " MAP ";
    search.dispatchEvent(new Event("input"));
    expect(shown()).toEqual(["Notes", "Notes/Map notes.txt", "World", "World/Maps", "World/Maps/roads.png"]);
    expect(t.changes.at(-1)?.query).toBe(" MAP ");
    search.value = "zzz";
    search.dispatchEvent(new Event("input"));
    expect(t.panel.querySelector(".small-empty")?.textContent).toBe("No matching references.");
    expect(t.panel.querySelector("#add-root-reference-group")).not.toBeNull();
  });

  it("switches tabs by click and keys, and lists tags with their texts", () => {
    t.library.setTags([
      { id: "t1", remark: "", chapterId: "c1", chapterTitle: "Chapter One", ordinal: 1 },
      { id: "t2", remark: "river", referencePath: "Notes/a.txt", referenceTitle: "a.txt", ordinal: 2 },
    ]);
    const tabs = t.panel.querySelector<HTMLElement>("#ref-tabs")!;
    tabs.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true }));
    expect(t.panel.dataset.mode).toBe("tags");
    expect([...t.panel.querySelectorAll(".tag-item")].map((e) => e.textContent)).toEqual([
      "⚑Untitled tagChapter One · Tag 1",
      "⚑rivera.txt · Tag 2",
    ]);
    // Choosing an entry (by a click on any part of it) chooses that tag, of the shown project.
    t.panel.querySelector<HTMLElement>('[data-tag-id="t2"] .tag-remark')!.click();
    t.panel.querySelector<HTMLElement>('[data-tag-id="t1"]')!.click();
    expect(t.onTagSelect.mock.calls).toEqual([
      ["/p", { id: "t2", referencePath: "Notes/a.txt" }],
      ["/p", { id: "t1", chapterId: "c1" }],
    ]);
    tabs.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    expect(t.library.state().category).toBe("References");
    expect(t.panel.querySelector('[data-category="References"]')?.getAttribute("aria-selected")).toBe("true");
  });

  it("forgets the view when another project arrives and restores a given one", () => {
    t.library.update(project(["Notes/a.txt"], ["Notes"]), { root: "/p", category: "Tags", selectedRef: "Notes/a.txt", query: "x", expandedFolders: ["Notes"] });
    expect(t.library.state()).toMatchObject({ category: "Tags", selectedRef: "Notes/a.txt", query: "x" });
    t.library.update(project(["Notes/a.txt"], ["Notes"], "/other"));
    expect(t.library.state()).toEqual({ root: "/other", category: "References", selectedRef: null, query: "", expandedFolders: [] });
    expect(t.panel.querySelector("#preview-title")?.textContent).toBe("Select a reference");
  });
});

describe("previews", () => {
  it("shows only the second of two references when the first answers last", async () => {
    const t = setup({ "Notes/b.txt": "second" });
    t.library.update(project(["Notes/a.txt", "Notes/b.txt"], ["Notes"]));
    t.waiting.set("read_reference Notes/a.txt", { resolve: () => {}, reject: () => {} });
    const first = t.library.show("Notes/a.txt");
    await flush();
    await t.library.show("Notes/b.txt");
    t.waiting.get("read_reference Notes/a.txt")!.resolve(enc("first"));
    await first;
    expect(t.preview.textContent).toBe("second");
    expect(t.panel.querySelector("#preview-title")?.textContent).toBe("b");
  });

  it("titles a preview and an image's text alternative with the reference's name", async () => {
    const t = setup({ "World/Maps/city.map.png": new Uint8Array([1]) });
    t.library.update(project(["World/Maps/city.map.png"], ["World", "World/Maps"]));
    await t.library.show("World/Maps/city.map.png");
    expect(t.panel.querySelector("#preview-title")?.textContent).toBe("city.map");
    expect(t.panel.querySelector<HTMLImageElement>("#preview img.preview-image")?.alt).toBe("city.map");
  });

  it("gives the external message without asking for the file", async () => {
    const t = setup();
    t.library.update(project(["Scans/scan.PDF"], ["Scans"]));
    await t.library.show("Scans/scan.PDF");
    expect(t.calls).toEqual([]);
    expect(t.preview.textContent).toBe("This PDF file is available in your library. This format cannot be previewed or edited in Quenfall.");
    expect((t.panel.querySelector("#edit-reference") as HTMLElement).hidden).toBe(true);
  });

  it("keeps a refused Edit's message when the preview it was pressed over answers later", async () => {
    const t = setup({}, undefined, () => Promise.reject(new Error("Wait for the current document to finish opening.")));
    t.library.update(project(["Notes/a.txt"], ["Notes"]));
    t.waiting.set("read_reference Notes/a.txt", { resolve: () => {}, reject: () => {} });
    const shown = t.library.show("Notes/a.txt");
    await flush();
    t.panel.querySelector<HTMLButtonElement>("#edit-reference")!.click();
    await flush();
    t.waiting.get("read_reference Notes/a.txt")!.resolve(enc("the file's text"));
    await shown;
    expect(t.preview.textContent).toBe("Error: Wait for the current document to finish opening.");
  });

  it("puts a refusal of the core into the preview failure text", async () => {
    const t = setup();
    t.library.update(project(["Notes/big.txt"], ["Notes"]));
    t.answers.set("read_reference", () => Promise.reject("Reference exceeds the 15 MB preview limit."));
    await t.library.show("Notes/big.txt");
    expect(t.preview.textContent).toBe("Could not preview this reference: Reference exceeds the 15 MB preview limit.");
  });

  it("shows text as text, never as markup", async () => {
    const t = setup({ "Notes/a.txt": "<b>not bold</b> & more" });
    t.library.update(project(["Notes/a.txt"], ["Notes"]));
    await t.library.show("Notes/a.txt");
    expect(t.preview.querySelector("pre")?.textContent).toBe("<b>not bold</b> & more");
    expect(t.preview.querySelector("b")).toBeNull();
  });

  it("refuses a Word file that inflates beyond the limit before opening it", async () => {
    const end = new Uint8Array(22 + 46 + 5);
    const view = new DataView(end.buffer);
    view.setUint32(0, 0x02014b50, true);
    view.setUint32(24, 200 * 1024 * 1024, true);
    view.setUint16(28, 5, true);
    view.setUint32(51, 0x06054b50, true);
    view.setUint16(51 + 8, 1, true);
    view.setUint16(51 + 10, 1, true);
    view.setUint32(51 + 12, 51, true);
    view.setUint32(51 + 16, 0, true);
    const t = setup({ "Docs/bomb.docx": end });
    t.library.update(project(["Docs/bomb.docx"], ["Docs"]));
    await t.library.show("Docs/bomb.docx");
    expect(t.preview.textContent).toBe(
      "Could not preview this reference: Error: This Word file expands to more than 128 MB and cannot be previewed.",
    );
  });
});

describe("RTF previews", () => {
  const fixture = (name: string): Uint8Array => new Uint8Array(readFileSync(`${__dirname}/../fixtures/foreign/${name}`));
  // The preview as drawn from the editor's reading, before the sanitiser (which this DOM
  // cannot run faithfully; the browser tests check it).
  const drawn = async (bytes: Uint8Array): Promise<HTMLElement> => {
    const html = await rtfPreviewHtml(bytes);
    const template = document.createElement("template");
    template.innerHTML = html;
    return rtfPreviewBlock(template.content);
  };
  const paragraphs = (shown: HTMLElement) =>
    [...shown.querySelectorAll<HTMLElement>("p")].map((p) => [
      p.textContent!.slice(0, 16),
      p.style.textAlign,
      p.style.textIndent,
      p.style.paddingLeft,
      p.innerHTML === "<br>",
    ]);

  it("shows each paragraph of a LibreOffice file with its own alignment and indents, empty ones included", async () => {
    const shown = await drawn(fixture("layout.rtf"));
    expect(paragraphs(shown)).toEqual([
      ["The Harbour at N", "center", "", "", false],
      ["The rain had not", "justify", "36pt", "", false],
      ["A second indente", "justify", "36pt", "", false],
      ["", "left", "", "", true],
      ["A quotation set ", "left", "", "72pt", false],
      ["", "left", "", "", true],
      ["A plain paragrap", "left", "", "", false],
      ["Signed, the harb", "right", "", "", false],
    ]);
    expect(shown.querySelector("span")?.style.fontSize).toBe("18pt");
  });

  it("shows a file this program wrote from the document it carries", async () => {
    const doc = {
      type: "doc",
      content: [
        { type: "paragraph", attrs: { textAlign: "center" }, content: [{ type: "text", text: "Centred" }] },
        { type: "paragraph", attrs: { textAlign: "right", textIndent: "2em" }, content: [{ type: "text", text: "Right" }] },
        { type: "paragraph" },
      ],
    };
    const text = await toRTF(doc);
    expect(paragraphs(await drawn(Uint8Array.from(text, (c) => c.charCodeAt(0))))).toEqual([
      ["Centred", "center", "", "", false],
      ["Right", "right", "2em", "", false],
      ["", "", "", "", true],
    ]);
  });

  it("puts a long file's paragraphs in chunks laid out near the view only", async () => {
    const body = Array.from({ length: 130 }, (_, i) => `P${i}\\par `).join("");
    const shown = await drawn(Uint8Array.from(`{\\rtf1\\ansi ${body}}`, (c) => c.charCodeAt(0)));
    expect([...shown.children].map((chunk) => [chunk.className, chunk.childElementCount])).toEqual([
      ["preview-chunk", 64],
      ["preview-chunk", 64],
      ["preview-chunk", 2],
    ]);
  });

  // A file the editor refuses to edit is still shown: its text as plain paragraphs show it,
  // hidden text hidden, a break or a table row ending its paragraph.
  it.each([
    ["hidden.rtf", ["Shown shown again."]],
    ["columns.rtf", ["Left column.", "Right column.", "After."]],
    ["exact.rtf", ["At least twenty points."]],
    ["superscript.rtf", ["x2 H2O", "Plain"]],
    // LibreOffice labels its bullets with a symbol font's private character.
    ["list.rtf", [" \uf095\tFirst item", " \uf095\tSecond item", "After."]],
    ["table.rtf", null],
    ["picture.rtf", null],
  ])("shows %s, which the editor cannot keep", async (name, texts) => {
    await expect(fromRTF(byteCharacters(fixture(name)))).rejects.toThrow(UNKEEPABLE_RTF);
    const shown = [...(await drawn(fixture(name))).querySelectorAll("p")].map((p) => p.textContent);
    if (texts) expect(shown.filter((text) => text !== "")).toEqual(texts);
    else expect(shown.join("").length).toBeGreaterThan(0);
  });

  it("spaces a paragraph before and indents it on the right as the file says", async () => {
    const shown = await drawn(Uint8Array.from("{\\rtf1\\ansi \\pard\\sb240\\ri720 Quoted\\par}", (c) => c.charCodeAt(0)));
    const paragraph = shown.querySelector("p")!;
    expect([paragraph.style.marginTop, paragraph.style.paddingRight, paragraph.textContent]).toEqual(["12pt", "36pt", "Quoted"]);
  });

  it.each([
    ["seven-bit bytes", Uint8Array.from({ length: 128 }, (_, i) => i)],
    ["every byte value", Uint8Array.from({ length: 256 }, (_, i) => i)],
    ["a high byte at the very end", Uint8Array.from([0x7b, 0x5c, 0x72, 0xe9])],
  ])("hands %s over as one character each", (_name, bytes) => {
    expect([...byteCharacters(bytes)].map((c) => c.charCodeAt(0))).toEqual([...bytes]);
  });

  it("gives the reader's refusal for a file that is not well-formed RTF", async () => {
    const t = setup({ "Notes/damaged.rtf": Uint8Array.from("{\\rtf1 {\\b a}\\par", (c) => c.charCodeAt(0)) });
    t.library.update(project(["Notes/damaged.rtf"], ["Notes"]));
    await t.library.show("Notes/damaged.rtf");
    expect(t.preview.textContent).toBe(`Could not preview this reference: Error: ${NOT_RTF}`);
  });
});

describe("actions", () => {
  const base = (): ProjectOverview => project(["World/Maps/city.png", "World/a.txt"], ["World", "World/Maps", "World/Empty"]);

  function withManage() {
    const sent: Array<[string, Record<string, unknown>]> = [];
    let gate: Deferred | null = null;
    let next: () => MutationAnswer = () => ({ path: null, project: base() });
    const manage = vi.fn((command: string, args: Record<string, unknown>) => {
      sent.push([command, args]);
      return new Promise<MutationAnswer>((resolve, reject) => {
        gate = { resolve: () => resolve(next()), reject };
      });
    });
    const t = setup({ "World/Maps/city.png": new Uint8Array([1]), "Setting/Maps/city.png": new Uint8Array([1]), "World/ideas.rtf": "{\\rtf1 x}" }, manage);
    t.library.update(base());
    return {
      t,
      sent,
      release: async (answer?: () => MutationAnswer) => {
        if (answer) next = answer;
        gate!.resolve(undefined);
        await flush();
      },
      fail: async (error: unknown) => {
        gate!.reject(error);
        await flush();
      },
    };
  }
  const groupMenu = (t: ReturnType<typeof setup>, path: string): void => {
    t.panel.querySelector<HTMLElement>(`[data-group-options="${path}"]`)!.click();
  };
  const choose = (t: ReturnType<typeof setup>, action: string): void => {
    t.panel.querySelector<HTMLElement>(`#reference-context-menu [data-action="${action}"]`)!.click();
  };

  it("adds a file as an RTF document, opens its group and its preview, and refuses a second action meanwhile", async () => {
    const m = withManage();
    groupMenu(m.t, "World");
    expect([...m.t.panel.querySelectorAll("#reference-context-menu [role=menuitem]")].map((e) => e.textContent)).toEqual([
      "Add Group", "Add File", "Rename", "Remove Group",
    ]);
    choose(m.t, "file");
    expect(m.t.panel.querySelector("#reference-manage-title")?.textContent).toBe("Add File");
    expect(m.t.panel.querySelector<HTMLInputElement>("#reference-name")!.value).toBe("New reference.rtf");
    m.t.panel.querySelector<HTMLInputElement>("#reference-name")!.value = "chapter ideas";
    m.t.panel.querySelector<HTMLFormElement>("#reference-manage-form")!.requestSubmit();
    expect(m.sent[0]).toEqual(["create_reference", { root: "/p", parent: "World", name: "chapter ideas.rtf", folder: false }]);
    expect(m.t.panel.querySelector<HTMLButtonElement>("#reference-manage-submit")!.disabled).toBe(true);
    expect(m.t.panel.querySelector<HTMLElement>("#reference-context-menu")!.hidden).toBe(true);
    await m.release(() => ({ path: "World/chapter ideas.rtf", project: project([...base().references.map((r) => r.path), "World/chapter ideas.rtf"], ["World", "World/Maps", "World/Empty"]) }));
    expect(m.t.library.state().expandedFolders).toContain("World");
    expect(m.t.library.state().selectedRef).toBe("World/chapter ideas.rtf");
  });

  it("remaps the selection and the open groups after a group is renamed", async () => {
    const m = withManage();
    m.t.library.update(base(), { root: "/p", category: "References", selectedRef: "World/Maps/city.png", query: "", expandedFolders: ["World", "World/Maps"] });
    groupMenu(m.t, "World");
    choose(m.t, "rename");
    expect(m.t.panel.querySelector("#reference-manage-location")?.textContent).toBe("World");
    m.t.panel.querySelector<HTMLInputElement>("#reference-name")!.value = "Setting";
    m.t.panel.querySelector<HTMLFormElement>("#reference-manage-form")!.requestSubmit();
    await m.release(() => ({ path: "Setting", project: project(["Setting/Maps/city.png", "Setting/a.txt"], ["Setting", "Setting/Maps", "Setting/Empty"]) }));
    expect(m.t.library.state()).toMatchObject({ selectedRef: "Setting/Maps/city.png" });
    expect(m.t.library.state().expandedFolders.sort()).toEqual(["Setting", "Setting/Maps"]);
  });

  it("leaves the groups as they were after a removal", async () => {
    const m = withManage();
    m.t.library.update(base(), { root: "/p", category: "References", selectedRef: null, query: "", expandedFolders: [] });
    m.t.answers.set("reference_group_empty", () => true);
    // Found by a search, so that its parent group was never opened.
    const search = m.t.panel.querySelector<HTMLInputElement>("#ref-search")!;
    search.value = "empty";
    search.dispatchEvent(new Event("input"));
    groupMenu(m.t, "World/Empty");
    await flush();
    choose(m.t, "remove");
    expect(m.sent[0]).toEqual(["remove_reference", { root: "/p", path: "World/Empty", folder: true, revision: null }]);
    // The core answers the removed path; its parent group stays closed all the same.
    await m.release(() => ({ path: "World/Empty", project: project(["World/Maps/city.png", "World/a.txt"], ["World", "World/Maps"]) }));
    expect(m.t.library.state().expandedFolders).toEqual([]);
    expect([...m.t.panel.querySelectorAll<HTMLElement>("[data-folder]")].map((e) => e.dataset.folder)).toEqual(["World"]);
  });

  it("keeps a failed dialog open with its message and its buttons enabled", async () => {
    const m = withManage();
    m.t.panel.querySelector<HTMLElement>("#add-root-reference-group")!.click();
    expect(m.t.panel.querySelector("#reference-manage-location")?.textContent).toBe("In project root");
    m.t.panel.querySelector<HTMLInputElement>("#reference-name")!.value = "World";
    m.t.panel.querySelector<HTMLFormElement>("#reference-manage-form")!.requestSubmit();
    await m.fail("A file or group with this name already exists.");
    expect(m.t.panel.querySelector("#reference-manage-error")?.textContent).toBe("A file or group with this name already exists.");
    expect(m.t.panel.querySelector<HTMLDialogElement>("#reference-manage-dialog")!.open).toBe(true);
    expect(m.t.panel.querySelector<HTMLButtonElement>("#reference-manage-submit")!.disabled).toBe(false);
  });

  it.each([
    [true, false],
    [false, true],
    ["fails", true],
  ])("Remove Group with emptiness %j is disabled: %j", async (empty, disabled) => {
    const t = setup();
    t.library.update(base());
    t.answers.set("reference_group_empty", () => (empty === "fails" ? Promise.reject("no") : empty));
    groupMenu(t, "World");
    await flush();
    expect(t.panel.querySelector<HTMLButtonElement>('[data-action="remove"]')!.disabled).toBe(disabled);
  });

  it("deletes a file with its token, and shows the refusal when the file changed", async () => {
    const t = setup();
    t.library.update(base());
    t.answers.set("reference_delete_revision", () => "abc123");
    t.answers.set("remove_reference", () => Promise.reject("This file changed since deletion was requested. Review it and try again."));
    t.panel.querySelector<HTMLElement>('[data-folder="World"] > summary')!.click();
    t.panel.querySelector<HTMLElement>('[data-path="World/a.txt"]')!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 30, clientY: 40 }));
    expect([...t.panel.querySelectorAll("#reference-context-menu [role=menuitem]")].map((e) => e.textContent)).toEqual(["Preview", "Rename", "Delete"]);
    choose(t, "delete");
    await flush();
    expect(t.panel.querySelector("#reference-delete-description")?.textContent).toBe(
      "Permanently delete World/a.txt? This removes the file from your project.",
    );
    t.panel.querySelector<HTMLElement>("#reference-delete-confirm")!.click();
    await flush();
    expect(t.calls.find(([c]) => c === "remove_reference")?.[1]).toEqual({ root: "/p", path: "World/a.txt", folder: false, revision: "abc123" });
    expect(t.panel.querySelector("#reference-delete-error")?.textContent).toBe("This file changed since deletion was requested. Review it and try again.");
  });

  it("a cancelled deletion's confirm deletes nothing, until the dialog is opened again", async () => {
    const t = setup();
    t.library.update(base());
    t.answers.set("reference_delete_revision", () => "abc123");
    t.answers.set("remove_reference", () => null);
    t.answers.set("project_overview", () => base());
    t.panel.querySelector<HTMLElement>('[data-folder="World"] > summary')!.click();
    const ask = async (): Promise<void> => {
      t.panel.querySelector<HTMLElement>('[data-path="World/a.txt"]')!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 30, clientY: 40 }));
      choose(t, "delete");
      await flush();
    };
    await ask();
    const dialog = t.panel.querySelector<HTMLDialogElement>("#reference-delete-dialog")!;
    const confirm = t.panel.querySelector<HTMLElement>("#reference-delete-confirm")!;
    t.panel.querySelector<HTMLElement>("#reference-delete-cancel")!.click();
    expect(dialog.open).toBe(false);
    // A click reaching the button of the closed dialog (a label elsewhere on the page) is ignored.
    confirm.click();
    await flush();
    expect(t.calls.filter(([c]) => c === "remove_reference")).toEqual([]);
    // Escape closes it too, and leaves the button as inert.
    await ask();
    dialog.close();
    confirm.click();
    await flush();
    expect(t.calls.filter(([c]) => c === "remove_reference")).toEqual([]);
    await ask();
    confirm.click();
    await flush();
    expect(t.calls.filter(([c]) => c === "remove_reference").map(([, a]) => a)).toEqual([{ root: "/p", path: "World/a.txt", folder: false, revision: "abc123" }]);
  });

  it("refuses a second mutation while one runs, in the dialog and in the runner itself", async () => {
    const m = withManage();
    groupMenu(m.t, "World");
    choose(m.t, "group");
    m.t.panel.querySelector<HTMLInputElement>("#reference-name")!.value = "Places";
    m.t.panel.querySelector<HTMLFormElement>("#reference-manage-form")!.requestSubmit();
    const dialog = m.t.panel.querySelector<HTMLDialogElement>("#reference-manage-dialog")!;
    const cancel = new Event("cancel", { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    dialog.close();
    m.t.panel.querySelector<HTMLElement>("#add-root-reference-group")!.click();
    expect(dialog.open).toBe(false);
    await m.release(() => ({ path: "World/Places", project: project(base().references.map((r) => r.path), ["World", "World/Maps", "World/Empty", "World/Places"]) }));
    expect(m.t.library.state().expandedFolders).toEqual(["World"]);
  });

  it("the runner answers a second mutation with the busy text", async () => {
    document.body.innerHTML = `<aside id="reference-panel">${dockedPanelMarkup}</aside>`;
    let release!: () => void;
    const afterMutation = vi.fn();
    const actions = libraryActions(document.getElementById("reference-panel")!, {
      call: vi.fn() as never,
      manage: () => new Promise<MutationAnswer>((resolve) => (release = () => resolve({ path: null, project: base() }))),
      root: () => "/p",
      show: vi.fn(),
      previewText: vi.fn(),
      afterMutation,
    });
    const first = actions.mutate("remove_reference", { root: "/p", path: "World/Empty", folder: true, revision: null });
    const second = actions.mutate("remove_reference", { root: "/p", path: "World/Maps", folder: true, revision: null });
    await expect(second).rejects.toThrow(BUSY_MESSAGE);
    expect(failureText(await second.catch((e: unknown) => e))).toBe("Error: Wait for the current reference action to finish.");
    release();
    await first;
    expect(afterMutation).toHaveBeenCalledTimes(1);
    // Once the first has ended the next one runs.
    const third = actions.mutate("remove_reference", { root: "/p", path: "World/Maps", folder: true, revision: null });
    release();
    await third;
    expect(afterMutation).toHaveBeenCalledTimes(2);
  });
});

describe("long text previews", () => {
  it.each([
    ["", []],
    ["one\ntwo\n", ["one\n", "two\n"]],
    ["ab\ncd\nefgh", ["ab\n", "cd\n", "efgh"]],
    ["aaaa\nbb\ncccccc", ["aaaa", "\nbb\n", "cccc", "cc"]],
    ["abcdefghij", ["abcd", "efgh", "ij"]],
    // A break before the chunk is not taken for one inside it.
    ["a\nbbbbbbbbb", ["a\n", "bbbb", "bbbb", "b"]],
    // A surrogate pair stays in one chunk.
    ["abc\u{1F4D6}de", ["abc", "\u{1F4D6}de"]],
    ["\u{1F4D6}\u{1F4D6}\u{1F4D6}", ["\u{1F4D6}\u{1F4D6}", "\u{1F4D6}"]],
  ])("%j is cut into whole lines where it can be", (text, chunks) => {
    const pre = textBlock(text, 4);
    expect([...pre.children].map((c) => c.textContent)).toEqual(chunks);
    expect(pre.textContent).toBe(text);
  });
});
