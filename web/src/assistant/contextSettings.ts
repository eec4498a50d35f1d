// The per-project choice of background chapters and references, shared by every window
// through local storage: read again before each use and each change, written at every change.
export const CONTEXT_KEY_PREFIX = "quenfall-chat-context:";
export const CONTEXT_NOT_REMEMBERED = "Context choices applied, but could not be remembered.";

/** The chapter modes of the context. */
export type ContextMode = "current" | "earlier" | "all" | "custom";

/** One project's context choice. */
export interface ContextSettings {
  mode: ContextMode;
  fullTextLimit: number;
  chapters: string[];
  references: string[];
}

const MODES: readonly string[] = ["current", "earlier", "all", "custom"];

/** The settings a fresh project starts with. */
export function defaultContextSettings(): ContextSettings {
  return { mode: "earlier", fullTextLimit: 3, chapters: [], references: [] };
}

/** True for a whole number from 0 to 100. */
export function isFullTextLimit(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 100;
}

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

/** Reads stored settings; anything unreadable takes its default member by member. */
export function parseContextSettings(stored: string | null): ContextSettings {
  let value: unknown = null;
  try {
    value = stored === null ? null : JSON.parse(stored);
  } catch {
    value = null;
  }
  const record = typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const settings = defaultContextSettings();
  if (typeof record.mode === "string" && MODES.includes(record.mode)) settings.mode = record.mode as ContextMode;
  if (isFullTextLimit(record.fullTextLimit)) settings.fullTextLimit = record.fullTextLimit;
  settings.chapters = texts(record.chapters);
  settings.references = texts(record.references);
  return settings;
}

/**
 * The context settings of every project seen by this page. Each reading looks at storage
 * again, so a choice made in another window is the one in force here too and a change
 * made here starts from it; settings that could not be remembered stay in force until
 * another window stores a choice.
 */
export class ContextSettingsStore {
  private readonly known = new Map<string, ContextSettings>();
  /** The stored text each project's settings were last read from or written as. */
  private readonly seen = new Map<string, string | null>();

  constructor(
    private readonly storage: Storage,
    private readonly notice: (text: string, isError?: boolean) => void,
  ) {}

  /** The project's settings as stored now (unchanged since last read: the same object). */
  get(root: string): ContextSettings {
    const known = this.known.get(root);
    let stored: string | null;
    try {
      stored = this.storage.getItem(CONTEXT_KEY_PREFIX + root);
    } catch {
      if (known) return known;
      stored = null;
    }
    if (known && this.seen.get(root) === stored) return known;
    const settings = parseContextSettings(stored);
    this.known.set(root, settings);
    this.seen.set(root, stored);
    return settings;
  }

  /** A copy that later changes do not reach. */
  copy(root: string): ContextSettings {
    const settings = this.get(root);
    return { ...settings, chapters: [...settings.chapters], references: [...settings.references] };
  }

  /** Puts the project's settings in force and remembers them; a refused write only shows a notice. */
  set(root: string, settings: ContextSettings): void {
    this.known.set(root, settings);
    const { mode, fullTextLimit, chapters, references } = settings;
    const text = JSON.stringify({ mode, fullTextLimit, chapters, references });
    try {
      this.storage.setItem(CONTEXT_KEY_PREFIX + root, text);
      this.seen.set(root, text);
    } catch {
      this.notice(CONTEXT_NOT_REMEMBERED, true);
    }
  }
}
