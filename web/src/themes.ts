// The appearance themes: the list shown in the settings, the stored choice, and how a
// choice becomes the palette on the page's root element.

/** The id of a theme the user can choose. */
export type ThemeId = "system" | "sage" | "parchment" | "midnight" | "slate" | "contrast";
/** The id of a palette that the style sheets know ("system" resolved). */
export type PaletteId = Exclude<ThemeId, "system">;

/** One theme as the settings show it. */
export interface ThemeOption {
  id: ThemeId;
  name: string;
  description: string;
  swatches: readonly [string, string, string];
}

/** The six themes, in the order in which they are shown. */
export const themeOptions: readonly ThemeOption[] = [
  {
    id: "system",
    name: "Follow system",
    description: "Match the light or dark appearance of your computer.",
    swatches: ["#f5f6f2", "#27332f", "#719884"],
  },
  {
    id: "sage",
    name: "Sage",
    description: "Soft green surroundings and a warm writing page.",
    swatches: ["#edf0e7", "#fffefa", "#365d51"],
  },
  {
    id: "parchment",
    name: "Parchment",
    description: "Warm cream and brown for a quieter writing space.",
    swatches: ["#eee1ca", "#fff6e5", "#795234"],
  },
  {
    id: "midnight",
    name: "Midnight",
    description: "Dark blue surfaces with gentle teal highlights.",
    swatches: ["#14202b", "#202f3d", "#83c8b6"],
  },
  {
    id: "slate",
    name: "Slate",
    description: "Neutral charcoal with lavender accents.",
    swatches: ["#242428", "#303036", "#c1b7f3"],
  },
  {
    id: "contrast",
    name: "High Contrast",
    description: "Black text, white surfaces, and clear selection borders.",
    swatches: ["#ffffff", "#ffffff", "#000000"],
  },
];

/** Local-storage key of the chosen theme id. */
export const THEME_STORAGE_KEY = "marbe-lune-theme";
/** The theme used when none (or no valid one) is stored. */
export const DEFAULT_THEME: PaletteId = "sage";
/** The media query that tells the desktop's light or dark preference. */
export const DARK_QUERY = "(prefers-color-scheme: dark)";

/** Whether `value` is the id of one of the six themes. */
export function isThemeId(value: unknown): value is ThemeId {
  return themeOptions.some((option) => option.id === value);
}

/** The stored theme id, or "sage" when none is stored, it is unknown or storage fails. */
export function readStoredTheme(): ThemeId {
  try {
    const stored = localStorage.getItem(THEME_STORAGE_KEY);
    return isThemeId(stored) ? stored : DEFAULT_THEME;
  } catch {
    return DEFAULT_THEME;
  }
}

/** The palette for a theme id: "system" follows the dark preference, unknown ids give sage. */
export function resolveTheme(id: string, prefersDark: boolean): PaletteId {
  if (id === "system") return prefersDark ? "midnight" : "sage";
  return isThemeId(id) && id !== "system" ? id : DEFAULT_THEME;
}

/**
 * Puts the palette of `id` on the root element's `data-theme`; the base style sheet
 * gives midnight and slate the dark colour scheme. Answers the palette applied.
 */
export function applyTheme(
  id: string,
  prefersDark: boolean,
  root: HTMLElement = document.documentElement,
): PaletteId {
  const palette = resolveTheme(id, prefersDark);
  root.dataset.theme = palette;
  return palette;
}

/** Whether the desktop currently prefers a dark appearance. */
export function prefersDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

/**
 * Applies the stored theme now and again whenever the dark preference changes, so
 * "system" follows the desktop without a restart. Answers a function that stops it.
 */
export function followStoredTheme(): () => void {
  applyTheme(readStoredTheme(), prefersDark());
  if (typeof matchMedia !== "function") return () => {};
  const query = matchMedia(DARK_QUERY);
  const onChange = (event: MediaQueryListEvent): void => {
    applyTheme(readStoredTheme(), event.matches);
  };
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
