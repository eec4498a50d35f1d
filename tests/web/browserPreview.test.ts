import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  PREVIEW_CHAPTERS_KEY,
  PREVIEW_HISTORY_KEY,
  PREVIEW_REFUSAL,
  PREVIEW_ROOT,
  PREVIEW_SETTINGS_KEY,
  browserPreview,
} from "../../web/src/browserPreview";
import type { Chapter, EditorNode, ProjectOverview, Snapshot, TagEntry } from "../../web/src/records";
import { MemoryStorage } from "./memoryStorage";

const MINUTE = 60_000;

function chapter(id: string, title: string, content: EditorNode[] = [{ type: "paragraph" }]): Chapter {
  return { version: 1, id, title, updated: new Date().toISOString(), content: { type: "doc", content } };
}

function tag(id: unknown, remark?: string): EditorNode {
  return { type: "writingTag", attrs: remark === undefined ? { id } : { id, remark } };
}

let storage: MemoryStorage;
const call = (command: string, args: Record<string, unknown> = {}) => browserPreview(command, args, storage);
const history = (id: string): Snapshot[] => JSON.parse(storage.getItem(PREVIEW_HISTORY_KEY) ?? "{}")[id] ?? [];

beforeEach(() => {
  storage = new MemoryStorage();
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2030-04-05T06:07:08.009Z"));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("commands the preview does not have", () => {
  it.each(["create_project", "choose_project", "open_reference_window", "plugin:window|show", "toString", "__proto__", ""])(
    "%j rejects with the desktop message",
    async (command) => {
      await expect(call(command)).rejects.toBe(PREVIEW_REFUSAL);
    },
  );
});

describe("saving and loading chapters", () => {
  it("gives a chapter its initial snapshot on the first save only", async () => {
    const first = chapter("c1", "Chapter 1");
    await expect(call("save_chapter", { data: first, revision: null })).resolves.toBe(first.updated);
    vi.advanceTimersByTime(MINUTE);
    const second = { ...first, title: "Renamed", updated: new Date().toISOString() };
    await expect(call("save_chapter", { data: second, revision: "stale" })).resolves.toBe(second.updated);

    const snapshots = history("c1");
    expect(snapshots.map((s) => [s.source, s.label])).toEqual([["initial", "Initial version"]]);
    expect(snapshots[0]!.data).toEqual(first);
    expect(snapshots[0]!.created).toBe(Date.parse("2030-04-05T06:07:08.009Z"));
    expect(await call("load_chapter", { id: "c1" })).toEqual({ data: second, revision: second.updated });
  });

  it("answers no data for an unknown chapter", async () => {
    expect(await call("load_chapter", { id: "missing" })).toEqual({ data: undefined, revision: undefined });
  });

  it("keeps ids that name object internals as ordinary chapters", async () => {
    for (const id of ["__proto__", "constructor"]) {
      const data = chapter(id, `Odd ${id}`);
      await call("save_chapter", { data, revision: null });
      expect(await call("load_chapter", { id })).toEqual({ data, revision: data.updated });
    }
    const overview = (await call("project_overview")) as ProjectOverview;
    expect(overview.chapters.map((c) => c.id)).toEqual(["__proto__", "constructor"]);
  });
});

describe("project_overview", () => {
  it("lists chapters in the order they were first stored", async () => {
    const b = chapter("b", "Beta");
    await call("save_chapter", { data: b });
    await call("save_chapter", { data: chapter("a", "Alpha") });
    await call("save_chapter", { data: { ...b, title: "Beta again" } });

    const overview = (await call("project_overview")) as ProjectOverview;
    expect(overview).toEqual({
      root: PREVIEW_ROOT,
      chapters: [
        { id: "b", title: "Beta again", updated: b.updated },
        { id: "a", title: "Alpha", updated: b.updated },
      ],
      references: [],
      categories: [],
      warnings: [],
    });
    expect(overview).not.toHaveProperty("folders");
  });
});

describe("list_tags", () => {
  it("walks chapters by title and numbers every tag, also those left out", async () => {
    await call("save_chapter", {
      data: chapter("z", "Zebra", [{ type: "paragraph", content: [tag("t-z", "late")] }]),
    });
    await call("save_chapter", {
      data: chapter("e", "éclair", [
        { type: "heading", content: [tag(null), tag("t-e1")] },
        { type: "paragraph", content: [{ type: "text", text: "x" }, tag("t-e2", "note")] },
      ]),
    });
    await call("save_chapter", { data: chapter("a", "apple") });

    const tags = (await call("list_tags")) as TagEntry[];
    expect(tags).toEqual([
      { id: "t-e1", remark: "", chapterId: "e", chapterTitle: "éclair", ordinal: 2 },
      { id: "t-e2", remark: "note", chapterId: "e", chapterTitle: "éclair", ordinal: 3 },
      { id: "t-z", remark: "late", chapterId: "z", chapterTitle: "Zebra", ordinal: 1 },
    ]);
  });
});

describe("history settings and checkpoints", () => {
  it("answers the defaults until settings are stored, then whatever was stored", async () => {
    expect(await call("history_settings")).toEqual({ enabled: true, minutes: 5 });
    const settings = { enabled: false, minutes: 500 };
    expect(await call("set_history_settings", { settings })).toEqual(settings);
    expect(await call("history_settings")).toEqual(settings);
  });

  it("refuses to store absent settings, which no later read could parse", async () => {
    await expect(call("set_history_settings", {})).rejects.toMatch(/missing required key settings/);
    expect(storage.getItem(PREVIEW_SETTINGS_KEY)).toBeNull();
  });

  it.each([
    [undefined, "Named checkpoint"],
    ["", "Named checkpoint"],
    ["  Before the storm ", "  Before the storm "],
  ])("labels a checkpoint given %j as %j", async (label, expected) => {
    const data = chapter("c1", "One");
    const snapshot = (await call("create_checkpoint", { data, label })) as Snapshot;
    expect(snapshot).toMatchObject({ source: "named", label: expected, data });
    expect(snapshot.key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(history("c1")).toEqual([snapshot]);
    expect(await call("list_history", { id: "c1" })).toEqual([snapshot]);
  });

  it("lists versions without their chapters for the dialog and gives one by its key", async () => {
    const older = (await call("create_checkpoint", { data: chapter("c1", "One"), label: "A" })) as Snapshot;
    const newer = (await call("create_checkpoint", { data: chapter("c1", "Two"), label: "B" })) as Snapshot;
    const { data: _newer, ...newerEntry } = newer;
    const { data: _older, ...olderEntry } = older;
    expect(await call("list_history_entries", { id: "c1" })).toEqual([newerEntry, olderEntry]);
    expect(await call("read_history_version", { id: "c1", key: older.key })).toEqual(older);
    await expect(call("read_history_version", { id: "c2", key: older.key })).rejects.toBe("Version not found.");
  });
});

describe("poll_history", () => {
  async function savedChapter(): Promise<Chapter> {
    const data = chapter("c1", "One");
    await call("save_chapter", { data });
    return data;
  }

  it("adds an initial snapshot to a stored chapter that has none", async () => {
    storage.setItem(PREVIEW_CHAPTERS_KEY, JSON.stringify({ c1: chapter("c1", "One") }));
    expect(await call("poll_history")).toEqual([]);
    expect(history("c1").map((s) => s.label)).toEqual(["Initial version"]);
  });

  it("adds a writing snapshot only when due, enabled and changed", async () => {
    const data = await savedChapter();
    vi.advanceTimersByTime(5 * MINUTE - 1);
    const changed = { ...data, content: { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Rain" }] }] } };
    await call("save_chapter", { data: changed });
    await call("poll_history");
    expect(history("c1")).toHaveLength(1);

    vi.advanceTimersByTime(1);
    await call("poll_history");
    expect(history("c1").map((s) => [s.source, s.label])).toEqual([
      ["writing", "Writing snapshot"],
      ["initial", "Initial version"],
    ]);
    expect(history("c1")[0]!.data).toEqual(changed);

    // Unchanged since that snapshot: nothing more, however long it waits.
    vi.advanceTimersByTime(60 * MINUTE);
    await call("poll_history");
    expect(history("c1")).toHaveLength(2);
  });

  it("never adds a writing snapshot while disabled", async () => {
    const data = await savedChapter();
    await call("set_history_settings", { settings: { enabled: false, minutes: 1 } });
    await call("save_chapter", { data: { ...data, title: "Changed" } });
    vi.advanceTimersByTime(60 * MINUTE);
    await call("poll_history");
    expect(history("c1")).toHaveLength(1);
  });
});

describe("stored maps that cannot be read", () => {
  it("fails with the JSON reader's own error", async () => {
    storage.setItem(PREVIEW_CHAPTERS_KEY, "{not json");
    await expect(call("project_overview")).rejects.toBeInstanceOf(SyntaxError);
  });

  it("refuses a map that is not an object rather than writing over it", async () => {
    storage.setItem(PREVIEW_CHAPTERS_KEY, "[1,2]");
    await expect(call("save_chapter", { data: chapter("c1", "One") })).rejects.toThrow(
      `Browser storage under ${PREVIEW_CHAPTERS_KEY} does not hold a JSON object.`,
    );
    expect(storage.getItem(PREVIEW_CHAPTERS_KEY)).toBe("[1,2]");
  });

  it("reads an empty value as an empty map", async () => {
    storage.setItem(PREVIEW_CHAPTERS_KEY, "");
    storage.setItem(PREVIEW_HISTORY_KEY, "");
    expect(await call("list_tags")).toEqual([]);
    expect(await call("list_history", { id: "c1" })).toEqual([]);
  });
});
