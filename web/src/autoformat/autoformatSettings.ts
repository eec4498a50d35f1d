// The manuscript autoformat's settings: defaults, the check of stored values field by field,
// and the forms written into the document.

/** One window's autoformat settings. */
export interface AutoformatSettings {
  enabled: boolean;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  indent: number;
  alignment: "left" | "center" | "right" | "justify";
  paragraphSpacing: number;
}

/** The browser storage key of the settings. */
export const AUTOFORMAT_KEY = "quenfall-autoformat";
/** The fonts offered, in order. */
export const AUTOFORMAT_FONTS = ["Times New Roman", "Georgia", "Cambria", "Arial", "Courier New"] as const;
/** The line spacings offered, in order. */
export const AUTOFORMAT_LINE_HEIGHTS = [1, 1.15, 1.5, 2, 2.5, 3] as const;
/** The alignments offered, in order. */
export const AUTOFORMAT_ALIGNMENTS = ["left", "center", "right", "justify"] as const;

/** The novel defaults. */
export const DEFAULT_AUTOFORMAT: Readonly<AutoformatSettings> = Object.freeze({
  enabled: true,
  fontFamily: "Times New Roman",
  fontSize: 12,
  lineHeight: 2,
  indent: 0.5,
  alignment: "left",
  paragraphSpacing: 0,
});

const inRange = (value: unknown, low: number, high: number): number | null => {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(number) && number >= low && number <= high ? number : null;
};

/** Any value as settings: each field that is missing or out of range takes its default. */
export function normalizeAutoformatSettings(value: unknown): AutoformatSettings {
  const source = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_AUTOFORMAT;
  const lineHeight = inRange(source.lineHeight, 0, Infinity);
  return {
    enabled: typeof source.enabled === "boolean" ? source.enabled : d.enabled,
    fontFamily: (AUTOFORMAT_FONTS as readonly unknown[]).includes(source.fontFamily) ? (source.fontFamily as string) : d.fontFamily,
    fontSize: inRange(source.fontSize, 8, 36) ?? d.fontSize,
    lineHeight: lineHeight !== null && (AUTOFORMAT_LINE_HEIGHTS as readonly number[]).includes(lineHeight) ? lineHeight : d.lineHeight,
    indent: inRange(source.indent, 0, 2) ?? d.indent,
    alignment: (AUTOFORMAT_ALIGNMENTS as readonly unknown[]).includes(source.alignment) ? (source.alignment as AutoformatSettings["alignment"]) : d.alignment,
    paragraphSpacing: inRange(source.paragraphSpacing, 0, 36) ?? d.paragraphSpacing,
  };
}

/** The settings stored under "quenfall-autoformat" (absent: "{}"); the defaults when the text is not JSON. */
export function loadAutoformatSettings(storage: Pick<Storage, "getItem">): AutoformatSettings {
  let text: string | null = null;
  try {
    text = storage.getItem(AUTOFORMAT_KEY);
  } catch {
    text = null;
  }
  try {
    return normalizeAutoformatSettings(JSON.parse(text ?? "{}"));
  } catch {
    return { ...DEFAULT_AUTOFORMAT };
  }
}

/** Stores the normalised settings; false when storage refuses them. */
export function storeAutoformatSettings(storage: Pick<Storage, "setItem">, settings: AutoformatSettings): boolean {
  try {
    storage.setItem(AUTOFORMAT_KEY, JSON.stringify(normalizeAutoformatSettings(settings)));
    return true;
  } catch {
    return false;
  }
}

/** The attribute values the settings write into a paragraph. */
export function paragraphValues(settings: AutoformatSettings): Record<string, string> {
  return {
    fontFamily: settings.fontFamily,
    fontSize: `${settings.fontSize}pt`,
    lineHeight: String(settings.lineHeight),
    textIndent: `${settings.indent * 72}pt`,
    textAlign: settings.alignment,
    paragraphSpacing: `${settings.paragraphSpacing}pt`,
  };
}
