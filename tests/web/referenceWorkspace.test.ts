// @vitest-environment happy-dom
// The workspace's reference side: opening a reference as a document and the runner of
// library mutations, over a fake core that keeps file revisions as the real one does.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { referenceRef, type DocumentRef } from "../../web/src/documents/documentRef";
import type { ProjectOverview } from "../../web/src/records";
import { createReferenceRichEditor } from "../../web/src/references/richEditor";
import {
  PROJECT_CHANGED_RETRY,
  PROJECT_CHANGED_SELECT,
  WAIT_OPENING,
  referenceWorkspace,
  type ReferenceWorkspace,
  type ReferenceWorkspaceDeps,
} from "../../web/src/references/referenceWorkspace";
import { OTHER_PROJECT_TAG, TAG_REMOVED, WAIT_TAG } from "../../web/src/tagHelpers";
import { MemoryStorage } from "./memoryStorage";

const ROOT = "/p";
const TAG = "0b6f8f51-3c2e-4d8e-9a77-5f0e8c1d2a33";

function overview(root = ROOT): ProjectOverview {
  return { root, chapters: [], references: [], categories: [], folders: [], warnings: [] };
}

interface World {
  ws: ReferenceWorkspace;
  commands: Array<[string, Record<string, unknown>]>;
  tabs: DocumentRef[];
  forgotten: DocumentRef[];
  state: { busy: boolean; overview: ProjectOverview | null };
  /** Runs during the claim, or during every editor window's save. */
  during: { claim?: () => void; saveAll?: () => void };
  files: Map<string, { text: string; revision: number; tags?: unknown[] }>;
  /** What the claim answers: false when another window owns the document. */
  claimed: { answer: boolean };
  /** What the page was asked to show: the window, tag popups, pushed tag lists, the library's preview of saved files. */
  shown: { windows: number; popups: string[]; pushes: number; saved: Array<[string, boolean]> };
}

function world(): World {
  document.body.innerHTML = '<div class="paper-scroll"><div class="paper"></div></div>';
  const files: World["files"] = new Map([
    ["Notes/a.txt", { text: "one", revision: 1 }],
    ["Notes/tagged.txt", { text: "first line\nsecond line\n", revision: 1, tags: [{ kind: "plain", id: TAG, remark: "here", offset: 11 }] }],
  ]);
  const claimed = { answer: true };
  const shown: World["shown"] = { windows: 0, popups: [], pushes: 0, saved: [] };
  const commands: World["commands"] = [];
  const tabs: DocumentRef[] = [];
  const forgotten: DocumentRef[] = [];
  const state = { busy: false, overview: overview() as ProjectOverview | null };
  const during: World["during"] = {};
  const call = async <T,>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    commands.push([command, { ...args }]);
    const file = files.get(String(args.path));
    switch (command) {
      case "load_reference_text":
        return { text: file!.text, revision: `r${file!.revision}`, fileRevision: `f${file!.revision}`, tags: file!.tags ?? [], tagsStale: false } as T;
      case "save_reference_text":
        if (args.revision !== `r${file!.revision}`) throw "conflict";
        file!.text = String(args.text);
        file!.revision += 1;
        return { revision: `r${file!.revision}`, fileRevision: `f${file!.revision}` } as T;
      case "remove_reference":
        // The deletion token is the file revision the writer saw.
        if (args.revision !== `f${file!.revision}`) throw "This file changed since deletion was requested. Review it and try again.";
        files.delete(String(args.path));
        return null as T;
      case "project_overview":
        return overview() as T;
      case "list_tags":
        return [] as T;
      default:
        return null as T;
    }
  };
  let ws!: ReferenceWorkspace;
  const deps: ReferenceWorkspaceDeps = {
    call,
    storage: new MemoryStorage(),
    status: () => {},
    notice: () => {},
    wordCount: () => {},
    createRichEditor: createReferenceRichEditor,
    exportFile: undefined,
    overview: () => state.overview,
    busy: () => state.busy,
    runDocumentOperation: async <T,>(operation: () => Promise<T>): Promise<T | undefined> => {
      if (state.busy) return undefined;
      state.busy = true;
      try {
        return await operation();
      } finally {
        state.busy = false;
      }
    },
    saveOpenChapter: () => ws.editor.save(),
    rememberSession: () => {},
    shownChapterTags: () => null,
    chapterMode: () => ({ resolve: false, dirty: false, loaded: false, editable: false }),
    countChapter: () => {},
    setChapterEditable: () => {},
    tabs: {
      open: (doc) => void tabs.push(doc),
      remove: (doc) => void tabs.splice(tabs.findIndex((tab) => tab.id === doc.id), 1),
      remap: () => {},
      list: () => tabs,
    },
    windows: {
      claim: async () => {
        during.claim?.();
        return claimed.answer;
      },
      forget: async (doc) => void forgotten.push(doc),
      saveAll: async () => during.saveAll?.(),
      mutation: async () => {},
    },
    closeTagPopup: () => {},
    refreshToolbar: () => {},
    pushTags: () => void (shown.pushes += 1),
    saved: (path, redraw) => void shown.saved.push([path, redraw]),
    takeOverview: () => {},
    showWindow: () => void (shown.windows += 1),
    openTagPopup: (id) => void shown.popups.push(id),
    returnToManuscript: async () => {},
  };
  ws = referenceWorkspace(deps);
  return { ws, commands, tabs, forgotten, state, during, files, claimed, shown };
}

const type = (w: World, text: string): void => {
  const area = w.ws.editor.plainArea()!;
  area.value += text;
  area.dispatchEvent(new Event("input"));
};

let w: World;
beforeEach(() => {
  vi.useRealTimers();
  w = world();
});

describe("opening a reference as a document", () => {
  it("opens it, claimed, in a tab", async () => {
    await w.ws.openDocument(ROOT, "Notes/a.txt");
    expect(w.tabs).toEqual([referenceRef("Notes/a.txt")]);
    expect(w.ws.editor.active()?.path).toBe("Notes/a.txt");
  });

  it("releases a claim when another document operation began while it was asked", async () => {
    let finish!: () => void;
    w.during.claim = () => {
      w.state.busy = true;
      finish = () => (w.state.busy = false);
    };
    await expect(w.ws.openDocument(ROOT, "Notes/a.txt")).rejects.toThrow(WAIT_OPENING);
    expect(w.tabs).toEqual([]);
    expect(w.forgotten).toEqual([referenceRef("Notes/a.txt")]);
    expect(w.ws.editor.active()).toBeNull();
    finish();
  });
});

describe("the docked library's preview of the reference being edited", () => {
  it("is not drawn again for the editor's own saves; it is when the file is read again or the editor leaves it, renamed or not", async () => {
    await w.ws.openDocument(ROOT, "Notes/a.txt");
    type(w, " two");
    await w.ws.editor.save();
    type(w, " three");
    await w.ws.editor.save();
    expect(w.shown.saved).toEqual([
      ["Notes/a.txt", false],
      ["Notes/a.txt", false],
    ]);
    // Another program writes the file; reading it again shows it again.
    const file = w.files.get("Notes/a.txt")!;
    file.text = "theirs";
    file.revision += 100;
    await w.ws.editor.reload();
    expect(w.ws.editor.plainArea()!.value).toBe("theirs");
    expect(w.shown.saved.at(-1)).toEqual(["Notes/a.txt", true]);
    // A rename keeps the reference open: the preview waits still, then follows it to its new name.
    type(w, " and mine");
    await w.ws.editor.save();
    w.files.set("Notes/b.txt", w.files.get("Notes/a.txt")!);
    await w.ws.editor.rename("Notes/a.txt", "Notes/b.txt");
    expect(w.shown.saved.slice(3)).toEqual([["Notes/a.txt", false]]);
    await w.ws.openDocument(ROOT, "Notes/tagged.txt");
    expect(w.shown.saved.slice(3)).toEqual([
      ["Notes/a.txt", false],
      ["Notes/b.txt", true],
    ]);
    expect(w.files.get("Notes/b.txt")!.text).toBe("theirs and mine");
  });
});

describe("the tag jump into a reference", () => {
  const tag = (id = TAG) => ({ id, remark: "here", referencePath: "Notes/tagged.txt", referenceTitle: "tagged", ordinal: 1, root: ROOT });

  it("opens the reference, shows the window and opens the popup on that tag", async () => {
    await w.ws.jumpToTag(tag());
    expect(w.ws.editor.active()?.path).toBe("Notes/tagged.txt");
    expect(w.tabs).toEqual([referenceRef("Notes/tagged.txt")]);
    expect(w.shown.windows).toBeGreaterThan(0);
    expect(w.shown.popups).toEqual([TAG]);
  });

  it("fails with the removed-tag message only after the refreshed tag list arrived", async () => {
    const pushes = w.shown.pushes;
    await expect(w.ws.jumpToTag(tag("9d0c1d3e-0000-4000-8000-000000000000"))).rejects.toThrow(TAG_REMOVED);
    expect(w.commands.some(([command]) => command === "list_tags")).toBe(true);
    expect(w.shown.pushes).toBeGreaterThan(pushes);
    expect(w.shown.popups).toEqual([]);
  });

  it.each([
    ["a tag of another project", (x: World) => void (x.state.overview = overview("/other")), OTHER_PROJECT_TAG],
    ["a document operation running", (x: World) => void (x.state.busy = true), WAIT_TAG],
  ])("refuses %s before opening anything", async (_name, arrange, message) => {
    arrange(w);
    await expect(w.ws.jumpToTag(tag())).rejects.toThrow(message);
    expect(w.ws.editor.active()).toBeNull();
    expect(w.commands).toEqual([]);
  });

  it("leaves the jump to the window that owns the reference", async () => {
    w.claimed.answer = false;
    await w.ws.jumpToTag(tag());
    expect(w.ws.editor.active()).toBeNull();
    expect(w.shown).toMatchObject({ windows: 0, popups: [] });
  });
});

describe("the mutation runner", () => {
  const remove = (revision: string) => ({ root: ROOT, path: "Notes/a.txt", folder: false, revision });

  it("swaps the deletion token for the file revision of the editor's own last save", async () => {
    await w.ws.openDocument(ROOT, "Notes/a.txt");
    // The writer asked to delete with the revision shown, then typed: the runner's save
    // changes the file, and the token follows that save instead of blocking the deletion.
    type(w, " two");
    const answer = await w.ws.mutate("remove_reference", remove("f1"));
    expect(answer.path).toBeNull();
    expect(w.commands.filter(([c]) => c === "remove_reference").map(([, a]) => a.revision)).toEqual(["f2"]);
    expect(w.files.has("Notes/a.txt")).toBe(false);
    expect(w.ws.editor.active()).toBeNull();
    expect(w.tabs).toEqual([]);
  });

  it("keeps a token that was not the one shown, so a change by another program still blocks", async () => {
    await w.ws.openDocument(ROOT, "Notes/a.txt");
    type(w, " two");
    await expect(w.ws.mutate("remove_reference", remove("f0"))).rejects.toBe(
      "This file changed since deletion was requested. Review it and try again.",
    );
    expect(w.files.has("Notes/a.txt")).toBe(true);
  });

  it.each([
    ["a root that is not the open project's", (x: World) => void (x.state.overview = overview("/other")), PROJECT_CHANGED_SELECT],
    ["a document operation running", (x: World) => void (x.state.busy = true), WAIT_OPENING],
    ["the project changed while the windows saved", (x: World) => void (x.during.saveAll = () => void (x.state.overview = overview("/q"))), PROJECT_CHANGED_RETRY],
    ["an operation begun while the windows saved", (x: World) => void (x.during.saveAll = () => void (x.state.busy = true)), WAIT_OPENING],
  ])("refuses with %s", async (_name, arrange, message) => {
    arrange(w);
    await expect(w.ws.mutate("remove_reference", remove("f1"))).rejects.toThrow(message);
    expect(w.commands.filter(([c]) => c === "remove_reference")).toEqual([]);
    expect(w.files.has("Notes/a.txt")).toBe(true);
  });
});
