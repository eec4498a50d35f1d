// The project tag list the library shows: the core's list with the open documents' own
// tags as they stand in the editors now.
import type { TagEntry } from "../records";

/** What the merge takes. */
export interface TagSources {
  /** The core's last list for the open project. */
  stored: readonly TagEntry[];
  /** The reference shown in the reference editor, whose stored entries are replaced. */
  activeReference: string | null;
  /** The chapter in the chapter editor: its id and its tags now (null when none is loaded). */
  chapterId: string | null;
  chapter: readonly TagEntry[] | null;
  /** The reference editor's live entries. */
  referenceTags: readonly TagEntry[];
  /** Chapter ids in manuscript order. */
  chapterOrder: readonly string[];
}

const collator = new Intl.Collator();

/** Chapter entries first (manuscript order, then ordinal), then reference entries (by path, then ordinal). */
export function mergeProjectTags(sources: TagSources): TagEntry[] {
  const kept = sources.stored.filter(
    (entry) =>
      !(sources.activeReference !== null && entry.referencePath === sources.activeReference) &&
      !(sources.chapterId !== null && entry.chapterId === sources.chapterId),
  );
  const all = [...kept, ...(sources.chapter ?? []), ...sources.referenceTags];
  const place = new Map(sources.chapterOrder.map((id, index) => [id, index]));
  const chapterPlace = (entry: TagEntry): number => place.get(entry.chapterId ?? "") ?? Number.MAX_SAFE_INTEGER;
  const chapters = all.filter((entry) => entry.chapterId);
  const references = all.filter((entry) => !entry.chapterId);
  chapters.sort((a, b) => chapterPlace(a) - chapterPlace(b) || a.ordinal - b.ordinal);
  references.sort((a, b) => collator.compare(a.referencePath ?? "", b.referencePath ?? "") || a.ordinal - b.ordinal);
  return [...chapters, ...references];
}
