import { describe, expect, it, vi } from "vitest";
import { MUTATION_TIMEOUT_MS, NO_EDITOR_ANSWER, mutationRequests } from "../../web/src/reference-window/mutationRequests";
import { preferredSidebarWidth, sidebarLayout, storedSidebarWidth, SIDEBAR_WIDTH_KEY } from "../../web/src/reference-window/sidebarWidth";
import { remapView } from "../../web/src/references/referencesWindowLink";
import { mergeProjectTags } from "../../web/src/references/projectTags";
import type { TagEntry } from "../../web/src/records";
import { MemoryStorage } from "./memoryStorage";

describe("sidebar width", () => {
  it.each([
    ["stored width in range wins", "520", JSON.stringify({ width: "350px" }), 520],
    ["stored 700 is ignored for the layout width", "700", JSON.stringify({ width: "350px" }), 350],
    ["stored 700 without a layout gives 400", "700", null, 400],
    ["a layout width that is no number gives 400", null, JSON.stringify({ width: "wide" }), 400],
    ["a damaged layout record gives 400", null, "{", 400],
    ["nothing stored gives 400", null, null, 400],
  ])("%s", (_name, stored, layout, expected) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem(SIDEBAR_WIDTH_KEY, stored);
    if (layout !== null) storage.setItem("marbe-lune-layout", layout);
    expect(preferredSidebarWidth(storage)).toBe(expected);
  });

  it.each([
    // panel width, wanted -> limit, shown
    [800, 600, 495, 495],
    [500, 450, 300, 300],
    [1400, 700, 650, 650],
    [1400, 200, 650, 300],
    [1400, 420, 650, 420],
  ])("in a panel %i px wide, %i px is shown within the limits", (panel, wanted, max, width) => {
    expect(sidebarLayout(panel, wanted)).toEqual({ max, width });
  });

  it("a drag to 700 stores 650", () => {
    expect(storedSidebarWidth(700)).toBe(650);
    expect(storedSidebarWidth(120)).toBe(300);
  });
});

describe("mutation requests", () => {
  const timers = () => ({
    setTimeout: (run: () => void, ms: number) => setTimeout(run, ms),
    clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  });

  it("answers by id, fails with the relayed error, and ignores unknown ids", async () => {
    const requests = mutationRequests(timers());
    const first = requests.request("a", async () => {});
    const second = requests.request("b", async () => {});
    requests.answer({ id: "zzz", result: "ignored" });
    requests.answer({ id: "b", error: "Error: Name taken" });
    requests.answer({ id: "a", result: { path: "World/x.md" } });
    await expect(first).resolves.toEqual({ path: "World/x.md" });
    await expect(second).rejects.toThrow("Error: Name taken");
    expect(requests.pending).toBe(0);
  });

  it("times out after 30 s; a late answer changes nothing", async () => {
    vi.useFakeTimers();
    try {
      const requests = mutationRequests(timers());
      const waiting = requests.request("late", async () => {});
      const failed = expect(waiting).rejects.toThrow(NO_EDITOR_ANSWER);
      vi.advanceTimersByTime(MUTATION_TIMEOUT_MS - 1);
      expect(requests.pending).toBe(1);
      vi.advanceTimersByTime(1);
      await failed;
      requests.answer({ id: "late", result: "too late" });
      expect(requests.pending).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a failed send fails the request at once with the sending failure", async () => {
    const requests = mutationRequests(timers());
    await expect(requests.request("x", () => Promise.reject("window gone"))).rejects.toBe("window gone");
    expect(requests.pending).toBe(0);
  });
});

describe("the references window's last view", () => {
  it("follows a rename of the selection and of expanded groups, not of look-alike names", () => {
    const view = {
      root: "/p",
      category: "References" as const,
      selectedRef: "World/Maps/north.md",
      query: "",
      expandedFolders: ["World", "World/Maps", "Worldly"],
    };
    expect(remapView(view, "World", "Lore")).toEqual({
      ...view,
      selectedRef: "Lore/Maps/north.md",
      expandedFolders: ["Lore", "Lore/Maps", "Worldly"],
    });
  });
});

describe("project tag list", () => {
  const tag = (id: string, extra: Partial<TagEntry>): TagEntry => ({ id, remark: "", ordinal: 1, ...extra });

  it("replaces the open documents' stored entries with their live ones, chapters first", () => {
    const merged = mergeProjectTags({
      stored: [
        tag("r-old", { referencePath: "b/open.txt", ordinal: 1 }),
        tag("r-a", { referencePath: "a/other.txt", ordinal: 2 }),
        tag("r-a1", { referencePath: "a/other.txt", ordinal: 1 }),
        tag("c2", { chapterId: "two", ordinal: 1 }),
        tag("c-old", { chapterId: "one", ordinal: 1 }),
        tag("c-gone", { chapterId: "unlisted", ordinal: 1 }),
      ],
      activeReference: "b/open.txt",
      chapterId: "one",
      chapter: [tag("c1-live", { chapterId: "one", ordinal: 1 })],
      referenceTags: [tag("r-live", { referencePath: "b/open.txt", ordinal: 1 })],
      chapterOrder: ["one", "two"],
    });
    expect(merged.map((entry) => entry.id)).toEqual(["c1-live", "c2", "c-gone", "r-a1", "r-a", "r-live"]);
  });
});
