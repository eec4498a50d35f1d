// Answers the pages' commands from browser storage when they run outside the desktop
// program, so the manuscript side of the workspace can be tried in an ordinary browser.
import type {
  Chapter,
  ChapterEntry,
  HistorySettings,
  LoadedChapter,
  ProjectOverview,
  Snapshot,
} from "./records";
import { collectChapterTags } from "./tagHelpers";
import { newUuid } from "./uuid";

/** Storage key of the preview's chapters: chapter id -> `Chapter`. */
export const PREVIEW_CHAPTERS_KEY = "marbe-lune-browser-chapters";
/** Storage key of the preview's history: chapter id -> snapshots, newest first. */
export const PREVIEW_HISTORY_KEY = "marbe-lune-browser-history";
/** Storage key of the preview's history settings. */
export const PREVIEW_SETTINGS_KEY = "marbe-lune-browser-history-settings";
/** The project root that the preview reports. */
export const PREVIEW_ROOT = "Browser preview — documents stay in this browser";
/** The refusal of every command that needs the desktop program. */
export const PREVIEW_REFUSAL = "Open the desktop application to use your project folders.";

type Args = Record<string, unknown>;

/** The two maps of one call, read from storage when the call starts. */
interface PreviewState {
  storage: Storage;
  chapters: Map<string, Chapter>;
  history: Map<string, Snapshot[]>;
}

/**
 * Runs one command against browser storage. Rejects with the core's message text where
 * the core would refuse, and with the preview refusal for commands it does not have.
 */
export async function browserPreview(
  command: string,
  args: Args = {},
  storage: Storage = localStorage,
): Promise<unknown> {
  switch (command) {
    case "list_tags":
      return listTags(readChapters(storage));
    case "history_settings":
      return readSettings(storage);
    case "set_history_settings":
      // Storing an absent value would leave text that no later read can parse.
      if (args.settings === undefined) {
        throw "invalid args `settings` for command `set_history_settings`: command set_history_settings missing required key settings";
      }
      storage.setItem(PREVIEW_SETTINGS_KEY, JSON.stringify(args.settings));
      return args.settings;
    case "list_history":
      return readHistory(storage).get(String(args.id)) ?? [];
    case "list_history_entries":
      return (readHistory(storage).get(String(args.id)) ?? []).map(({ data: _data, ...entry }) => entry);
    case "read_history_version": {
      const found = readHistory(storage)
        .get(String(args.id))
        ?.find((snapshot) => snapshot.key === args.key);
      if (!found) throw "Version not found.";
      return found;
    }
    case "create_checkpoint":
      return createCheckpoint(openState(storage), args);
    case "poll_history":
      return pollHistory(openState(storage));
    case "restore_history":
      return restoreHistory(openState(storage), args);
    case "project_overview":
      return projectOverview(readChapters(storage));
    case "save_chapter":
      return saveChapter(openState(storage), args);
    case "load_chapter":
      return loadChapter(readChapters(storage), String(args.id));
    default:
      throw PREVIEW_REFUSAL;
  }
}

function openState(storage: Storage): PreviewState {
  return { storage, chapters: readChapters(storage), history: readHistory(storage) };
}

// A map is read into a Map and written back with Object.fromEntries, so ids such as
// "__proto__" stay ordinary keys instead of reaching the object prototype.
function readMap<T>(storage: Storage, key: string): Map<string, T> {
  const text = storage.getItem(key);
  if (text === null || text === "") return new Map();
  const value: unknown = JSON.parse(text);
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    // Writing into a non-object would silently drop every stored chapter.
    throw new Error(`Browser storage under ${key} does not hold a JSON object.`);
  }
  return new Map(Object.entries(value as Record<string, T>));
}

function writeMap<T>(storage: Storage, key: string, map: Map<string, T>): void {
  storage.setItem(key, JSON.stringify(Object.fromEntries(map)));
}

function readChapters(storage: Storage): Map<string, Chapter> {
  return readMap<Chapter>(storage, PREVIEW_CHAPTERS_KEY);
}

function readHistory(storage: Storage): Map<string, Snapshot[]> {
  return readMap<Snapshot[]>(storage, PREVIEW_HISTORY_KEY);
}

function readSettings(storage: Storage): HistorySettings {
  const text = storage.getItem(PREVIEW_SETTINGS_KEY);
  if (text === null || text === "") return { enabled: true, minutes: 5 };
  return JSON.parse(text) as HistorySettings;
}

function copyOf<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function nowIso(): string {
  return new Date().toISOString();
}

function addSnapshot(
  state: PreviewState,
  id: string,
  data: Chapter,
  label: string,
  source = "named",
): Snapshot {
  const snapshot: Snapshot = {
    key: newUuid(),
    created: Date.now(),
    source,
    label,
    data: copyOf(data),
  };
  state.history.set(id, [snapshot, ...(state.history.get(id) ?? [])]);
  writeMap(state.storage, PREVIEW_HISTORY_KEY, state.history);
  return snapshot;
}

function listTags(chapters: Map<string, Chapter>) {
  const sorted = [...chapters.values()].sort((a, b) =>
    String(a.title ?? "").localeCompare(String(b.title ?? "")),
  );
  return sorted.flatMap(collectChapterTags);
}

function createCheckpoint(state: PreviewState, args: Args): Snapshot {
  const data = args.data as Chapter;
  const label = typeof args.label === "string" && args.label !== "" ? args.label : "Named checkpoint";
  return addSnapshot(state, data.id, data, label);
}

function pollHistory(state: PreviewState): [] {
  const settings = readSettings(state.storage);
  const now = Date.now();
  for (const [id, chapter] of state.chapters) {
    const newest = state.history.get(id)?.[0];
    if (!newest) {
      addSnapshot(state, id, chapter, "Initial version", "initial");
      continue;
    }
    const due = now - newest.created >= settings.minutes * 60_000;
    const changed =
      JSON.stringify([chapter.title, chapter.content]) !==
      JSON.stringify([newest.data?.title, newest.data?.content]);
    if (settings.enabled && due && changed) {
      addSnapshot(state, id, chapter, "Writing snapshot", "writing");
    }
  }
  return [];
}

function restoreHistory(state: PreviewState, args: Args): LoadedChapter {
  const id = String(args.id);
  const found = state.history.get(id)?.find((snapshot) => snapshot.key === args.key);
  if (!found) throw "Version not found.";
  addSnapshot(state, id, args.current as Chapter, "Before restore", "before-restore");
  const restored: Chapter = { ...copyOf(found.data), updated: nowIso() };
  state.chapters.set(id, restored);
  writeMap(state.storage, PREVIEW_CHAPTERS_KEY, state.chapters);
  addSnapshot(state, id, restored, "Restored version", "restore");
  return { data: restored, revision: restored.updated };
}

function projectOverview(chapters: Map<string, Chapter>): ProjectOverview {
  const entries: ChapterEntry[] = [...chapters.values()].map(({ id, title, updated }) => ({
    id,
    title,
    updated,
  }));
  return { root: PREVIEW_ROOT, chapters: entries, references: [], categories: [], warnings: [] };
}

function saveChapter(state: PreviewState, args: Args): string {
  const data = args.data as Chapter;
  if (!state.history.get(data.id)?.length) {
    addSnapshot(state, data.id, data, "Initial version", "initial");
  }
  state.chapters.set(data.id, data);
  writeMap(state.storage, PREVIEW_CHAPTERS_KEY, state.chapters);
  return data.updated;
}

function loadChapter(chapters: Map<string, Chapter>, id: string): Partial<LoadedChapter> {
  const data = chapters.get(id);
  return { data, revision: data?.updated };
}
