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
import { MemoryStorage } from "./memoryStorage";

const ROOT = "/p";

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
  files: Map<string, { text: string; revision: number }>;
}

function world(): World {
  document.body.innerHTML = '<div class="paper-scroll"><div class="paper"></div></div>';
  const files = new Map([["Notes/a.txt", { text: "one", revision: 1 }]]);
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
        return { text: file!.text, revision: `r${file!.revision}`, fileRevision: `f${file!.revision}`, tags: [], tagsStale: false } as T;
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
    shownChapter: () => null,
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
        return true;
      },
      forget: async (doc) => void forgotten.push(doc),
      saveAll: async () => during.saveAll?.(),
      mutation: async () => {},
    },
    closeTagPopup: () => {},
    refreshToolbar: () => {},
    pushTags: () => {},
    saved: () => {},
    takeOverview: () => {},
    showWindow: () => {},
    returnToManuscript: async () => {},
  };
  ws = referenceWorkspace(deps);
  return { ws, commands, tabs, forgotten, state, during, files };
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
