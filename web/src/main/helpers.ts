// The chapter helpers the shell uses, in one place so the shell does not depend on
// where they live.
import type { Chapter, ChapterEntry } from "../records";

/** The failure of a record that is not a chapter. */
export const NOT_A_CHAPTER = "This is not a supported Quenfall chapter.";

/** The number of runs of non-white-space characters in `text`. */
export function countWords(text: string): number {
  const runs = text.match(/[^\s\u2028\u2029\u0085]+/gu);
  return runs ? runs.length : 0;
}

/** Answers `value` when it is a chapter record; fails otherwise. */
export function checkChapterRecord(value: unknown): Chapter {
  const record = value as Partial<Chapter> | null;
  if (
    typeof record !== "object" ||
    record === null ||
    record.version !== 1 ||
    typeof record.id !== "string" ||
    typeof record.title !== "string" ||
    typeof record.content !== "object" ||
    record.content === null ||
    record.content.type !== "doc"
  ) {
    throw new Error(NOT_A_CHAPTER);
  }
  return record as Chapter;
}

const CHAPTER_TITLE = /^chapter\s+(\d+)(?:$|\s*[:.\-\u2013\u2014]\s*)/iu;

/** "Chapter " and one more than the highest chapter number among the titles. */
export function nextChapterTitle(chapters: readonly Pick<ChapterEntry, "title">[]): string {
  let highest = 0;
  for (const { title } of chapters) {
    const found = CHAPTER_TITLE.exec(title.trim());
    if (!found) continue;
    const value = Number(found[1]);
    if (Number.isSafeInteger(value) && value > highest) highest = value;
  }
  return `Chapter ${highest + 1}`;
}
