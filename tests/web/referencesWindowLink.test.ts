// @vitest-environment happy-dom
// The main window's side of the references window, over a fake bridge that delivers events
// as the shell would and records what main sends.
import { beforeEach, describe, expect, it } from "vitest";
import type { ReferencePanelState } from "../../web/src/library/referenceLibrary";
import type { ProjectOverview } from "../../web/src/records";
import { referencesWindowLink, type ReferencesWindowLink } from "../../web/src/references/referencesWindowLink";

const overview = { root: "/p", chapters: [], warnings: [] } as unknown as ProjectOverview;
const docked: ReferencePanelState = { root: "/p", category: "References", selectedRef: null, query: "", expandedFolders: [] };
const windowView: ReferencePanelState = {
  root: "/p",
  category: "References",
  selectedRef: "World/notes.md",
  query: "",
  expandedFolders: ["World"],
};

let handlers: Map<string, (event: { payload: unknown }) => void>;
let sent: Array<[string, string, unknown]>;
let calls: string[];
let dockedShown: boolean[];
let restored: Array<ReferencePanelState | null>;
let toggle: HTMLButtonElement;
let link: ReferencesWindowLink & { ready: Promise<void> };

const deliver = (event: string, payload: unknown = null): void => handlers.get(event)!({ payload });

beforeEach(async () => {
  handlers = new Map();
  sent = [];
  calls = [];
  dockedShown = [];
  restored = [];
  toggle = document.createElement("button");
  link = referencesWindowLink({
    isDesktop: true,
    call: async <T,>(command: string) => {
      calls.push(command);
      return (command === "project_overview" ? overview : null) as T;
    },
    emitTo: async (label, event, payload) => {
      sent.push([label, event, payload]);
    },
    listen: async (event, handler) => {
      handlers.set(event, handler as (event: { payload: unknown }) => void);
    },
    notice: () => {},
    overview: () => overview,
    takeOverview: () => {},
    dockedState: () => docked,
    restoreDocked: (_overview, view) => restored.push(view),
    showDocked: (shown) => dockedShown.push(shown),
    refreshTags: async () => {},
    tags: () => [],
    pushTags: () => {},
    openDocument: async () => {},
    mutate: async () => ({ path: null, project: overview }),
    jumpToTag: async () => {},
    toggle,
  });
  await link.ready;
});

describe("a references window that stayed open while main's page was loaded again", () => {
  it("is taken back without opening it again: the docked library hides and the toggle brings it forward", async () => {
    await link.resume();
    expect(link.isOpen()).toBe(true);
    expect(calls).not.toContain("open_reference_window");
    expect(dockedShown).toEqual([false]);
    expect(toggle.textContent).toBe("Show reference window");
    link.bringForward();
    expect(calls).toEqual(["open_reference_window"]);
  });

  it("is asked for its own view, which main keeps, sends and docks with instead of the docked library's", async () => {
    await link.resume();
    expect(sent).toEqual([["references", "reference-view-wanted", undefined]]);
    deliver("reference-view", windowView);
    link.sendContext();
    expect(sent[1]![1]).toBe("reference-context");
    expect(sent[1]![2]).toMatchObject({ selectedRef: "World/notes.md", expandedFolders: ["World"] });
    deliver("references-closed");
    expect(restored).toEqual([windowView]);
    expect(dockedShown).toEqual([false, true]);
    expect(link.isOpen()).toBe(false);
  });
});
