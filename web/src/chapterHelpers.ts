// Small chapter helpers shared by the workspace shell and the reference editor.
// Callers use them as plain functions:
//   `${countWords(plainText)} words` for the footer's word count;
//   `${exportFileName(chapter.title)}.rtf` for an export's suggested file name;
//   checkChapterRecord(answer.data) on every chapter taken from the core (throws on a bad one);
//   nextChapterTitle(overview.chapters) for the title of a new chapter;
//   notice + titleChangeSentence(before, after) when a version replaced the title.
import type { Chapter } from "./records";

/** The message of a value that is not a chapter record. */
export const UNSUPPORTED_CHAPTER = "This is not a supported Quenfall chapter.";

/** The name an export gets when the title leaves nothing usable. */
export const UNTITLED_CHAPTER = "Untitled chapter";

/**
 * The sentence a notice adds when a version put another title in place, each title named as
 * the writer sees it in the title field (a blank one as "Untitled chapter"), with a space
 * before it; empty when the title stayed.
 */
export function titleChangeSentence(before: string, after: string): string {
  const shown = (title: string): string => title.trim() || UNTITLED_CHAPTER;
  if (shown(before) === shown(after)) return "";
  return ` The title changed from \u201c${shown(before)}\u201d to \u201c${shown(after)}\u201d.`;
}

/** The longest export file name stem, in UTF-16 code units. */
export const EXPORT_NAME_LIMIT = 100;

// White space throughout is Unicode's White_Space property, which holds every line
// terminator too (the core trims labels by the same property).
const EDGE_WHITE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

function trimWhiteSpace(text: string): string {
  return text.replace(EDGE_WHITE_SPACE, "");
}

// Unicode's White_Space characters, all in the Basic Multilingual Plane, so a UTF-16 code
// unit of a surrogate pair is never one of them.
function isWhiteSpace(unit: number): boolean {
  if (unit <= 0x20) return unit === 0x20 || (unit >= 0x09 && unit <= 0x0d);
  if (unit < 0x85) return false;
  return (
    unit === 0x85 ||
    unit === 0xa0 ||
    unit === 0x1680 ||
    (unit >= 0x2000 && unit <= 0x200a) ||
    unit === 0x2028 ||
    unit === 0x2029 ||
    unit === 0x202f ||
    unit === 0x205f ||
    unit === 0x3000
  );
}

/** The number of maximal runs of characters that are not Unicode white space. */
export function countWords(text: string): number {
  // A loop over code units: a Unicode-aware expression over a long chapter takes ten times as long.
  let count = 0;
  let inWord = false;
  for (let at = 0; at < text.length; at += 1) {
    const space = isWhiteSpace(text.charCodeAt(at));
    if (!space && !inWord) count += 1;
    inWord = !space;
  }
  return count;
}

// The characters that file systems or save dialogs refuse in a name, and C0 controls.
const UNSAFE_NAME_CHARACTERS = /[<>:"/\\|?*\u0000-\u001f]/g;

/** A file name stem for a chapter title: unsafe characters become "-", at most 100 UTF-16 units. */
export function exportFileName(title: string): string {
  const name = trimWhiteSpace(title.replace(UNSAFE_NAME_CHARACTERS, "-")) || UNTITLED_CHAPTER;
  if (name.length <= EXPORT_NAME_LIMIT) return name;
  // A cut between the two halves of a surrogate pair would leave a lone surrogate, which
  // the core's JSON reader refuses; the whole character goes instead.
  const last = name.charCodeAt(EXPORT_NAME_LIMIT - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? EXPORT_NAME_LIMIT - 1 : EXPORT_NAME_LIMIT;
  return name.slice(0, end);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

/** Answers `value` as a chapter record, or throws "This is not a supported Quenfall chapter.". */
export function checkChapterRecord(value: unknown): Chapter {
  if (
    isObject(value) &&
    value.version === 1 &&
    typeof value.id === "string" &&
    typeof value.title === "string" &&
    isObject(value.content) &&
    value.content.type === "doc"
  ) {
    return value as unknown as Chapter;
  }
  throw new Error(UNSUPPORTED_CHAPTER);
}

// "chapter", white space, ASCII digits, then the end or a separator and any text.
const NUMBERED_TITLE = /^chapter\p{White_Space}+([0-9]+)(?:$|\p{White_Space}*[:.\-\u2013\u2014][\s\S]*$)/iu;

/** "Chapter " and one more than the highest chapter number among the titles (1 when none). */
export function nextChapterTitle(chapters: ReadonlyArray<{ title: string }>): string {
  let highest = 0;
  for (const { title } of chapters) {
    const digits = NUMBERED_TITLE.exec(trimWhiteSpace(title))?.[1];
    if (digits === undefined) continue;
    const number = Number(digits);
    if (Number.isSafeInteger(number) && number > highest) highest = number;
  }
  return `Chapter ${highest + 1}`;
}
