// The per-project choice of background chapters and references: read once per project from
// local storage, kept in memory for the page, written at every change.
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

/** The context settings of every project seen by this page. */
export class ContextSettingsStore {
  private readonly known = new Map<string, ContextSettings>();

  constructor(
    private readonly storage: Storage,
    private readonly notice: (text: string, isError?: boolean) => void,
  ) {}

  /** The project's settings (read from storage the first time). */
  get(root: string): ContextSettings {
    let settings = this.known.get(root);
    if (!settings) {
      let stored: string | null = null;
      try {
        stored = this.storage.getItem(CONTEXT_KEY_PREFIX + root);
      } catch {
        stored = null;
      }
      settings = parseContextSettings(stored);
      this.known.set(root, settings);
    }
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
    try {
      this.storage.setItem(CONTEXT_KEY_PREFIX + root, JSON.stringify({ mode, fullTextLimit, chapters, references }));
    } catch {
      this.notice(CONTEXT_NOT_REMEMBERED, true);
    }
  }
}
