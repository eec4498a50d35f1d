// Which chapters go along with a request as background, which of them at full text within
// the budget, and how long texts are cut into pieces for summary turns.
import type { ChapterEntry } from "../records";
import type { ContextSettings } from "./contextSettings";

/** The most characters of background chapters sent at full text. */
export const FULL_TEXT_BUDGET = 80_000;
/** The most characters one summary turn summarises. */
export const SUMMARY_PIECE = 32_000;

/** A background chapter and how it goes along. */
export interface BackgroundChapter extends ChapterEntry {
  kind: "full" | "summary";
}

/** The chapters other than the open one that the settings' mode admits, in manuscript order. */
export function backgroundChapters(
  chapters: readonly ChapterEntry[],
  openId: string | null | undefined,
  settings: ContextSettings,
): ChapterEntry[] {
  const others = chapters.filter((chapter) => chapter.id !== openId);
  switch (settings.mode) {
    case "all":
      return others;
    case "custom": {
      const chosen = new Set(settings.chapters);
      return others.filter((chapter) => chosen.has(chapter.id));
    }
    case "earlier": {
      const at = openId == null ? -1 : chapters.findIndex((chapter) => chapter.id === openId);
      return at < 0 ? [] : chapters.slice(0, at);
    }
    default:
      return [];
  }
}

/**
 * The background chapters marked "full" or "summary": nearest earlier chapters first, each
 * at full text while it fits the remaining budget and the settings' limit allows.
 */
export function chooseFullText(
  chapters: readonly ChapterEntry[],
  openId: string | null | undefined,
  settings: ContextSettings,
  textLength: (id: string) => number,
  budget: number = FULL_TEXT_BUDGET,
): BackgroundChapter[] {
  const background = backgroundChapters(chapters, openId, settings);
  const position = new Map(chapters.map((chapter, index) => [chapter.id, index]));
  const open = openId == null ? undefined : position.get(openId);
  const byPosition = (chapter: ChapterEntry): number => position.get(chapter.id)!;
  const order =
    open === undefined
      ? background.slice().sort((a, b) => byPosition(b) - byPosition(a))
      : [
          ...background.filter((c) => byPosition(c) < open).sort((a, b) => byPosition(b) - byPosition(a)),
          ...background.filter((c) => byPosition(c) > open).sort((a, b) => byPosition(a) - byPosition(b)),
        ];
  let remaining = Math.max(0, budget);
  const full = new Set<string>();
  for (const chapter of order) {
    if (full.size >= settings.fullTextLimit) break;
    const length = textLength(chapter.id);
    if (length > remaining) continue;
    full.add(chapter.id);
    remaining -= length;
  }
  return background.map((chapter) => ({ ...chapter, kind: full.has(chapter.id) ? "full" : "summary" }));
}

const isHighSurrogate = (unit: number): boolean => unit >= 0xd800 && unit <= 0xdbff;

/**
 * Cuts a text into pieces of at most `size` code units, at the last blank line in the second
 * half of a piece where there is one; a surrogate pair is never split.
 */
export function splitText(text: string, size: number = SUMMARY_PIECE): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (text.length - start > size) {
    const blank = text.lastIndexOf("\n\n", start + size);
    let cut = blank < start || blank - start < size / 2 ? start + size : blank;
    if (isHighSurrogate(text.charCodeAt(cut - 1))) cut -= 1;
    // A size too small for one pair still moves on: the pair becomes a piece of its own.
    if (cut <= start) cut = start + 2;
    pieces.push(text.slice(start, cut));
    start = cut;
  }
  if (start < text.length) pieces.push(text.slice(start));
  return pieces;
}
