// The records the pages exchange with the core, as JSON.

/** The rich-text editor's document tree as JSON (type "doc" at the root). */
export interface EditorNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: EditorNode[];
  marks?: unknown[];
  text?: string;
}

/** One chapter as the editor saves it. */
export interface Chapter {
  version: number;
  id: string;
  title: string;
  /** ISO 8601 text in UTC with milliseconds. */
  updated: string;
  content: EditorNode;
}

/** One chapter in manuscript order. */
export interface ChapterEntry {
  id: string;
  title: string;
  updated: string;
}

/** One reference file of the project. */
export interface ReferenceEntry {
  name: string;
  path: string;
  category: string;
}

/** The answer of opening, creating, choosing or refreshing a project. */
export interface ProjectOverview {
  root: string;
  chapters: ChapterEntry[];
  references: ReferenceEntry[];
  categories: string[];
  folders?: string[];
  warnings: string[];
}

/** A chapter as `load_chapter` and `restore_history` answer it. */
export interface LoadedChapter {
  data: Chapter;
  revision: string;
}

/** The history settings of a project. */
export interface HistorySettings {
  enabled: boolean;
  minutes: number;
}

/** One history snapshot of a chapter. */
export interface Snapshot {
  key: string;
  /** Milliseconds since the Unix epoch. */
  created: number;
  source: string;
  label: string;
  data: Chapter;
}

/** One entry of the project's tag list. */
export interface TagEntry {
  id: string;
  remark: string;
  chapterId?: string;
  chapterTitle?: string;
  referencePath?: string;
  referenceTitle?: string;
  ordinal: number;
}
