// Files as the writer knows them. The core names a chapter's files by their paths, which
// hold the chapter's id (`Story/<id>.rtf`, `.quenfall/chapters/<id>.json`); a message the
// writer reads names the chapter by its title instead.

/** A chapter as the writer knows it: its id and its title. */
export interface NamedChapter {
  id: string;
  title: string;
}

/** The title a chapter is listed under: "Untitled chapter" when it has none. */
export const chapterName = (title: string): string => title.trim() || "Untitled chapter";

const escaped = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The message with every quoted path of the chapter's files (its text in `Story`, its record
 * and its history folder in `.quenfall`) replaced by the chapter's title in quotation marks.
 * With the project's `root` a path is found from it, so an apostrophe in a folder's name does
 * not cut it short.
 */
export function namedByTitle(message: string, chapter: NamedChapter | null, root: string | null = null): string {
  if (!chapter || chapter.id === "" || !message.includes(chapter.id)) return message;
  const name = `\u201c${chapterName(chapter.title)}\u201d`;
  const file = `(?:Story|\\.quenfall[\\\\/](?:chapters|history))[\\\\/]${escaped(chapter.id)}(?:\\.[A-Za-z0-9]+)?'`;
  let named = message;
  if (root) named = named.replace(new RegExp(`'${escaped(root)}[\\\\/]${file}`, "g"), name);
  return named.replace(new RegExp(`'(?:[^']*[\\\\/])?${file}`, "g"), name);
}

/** The message with the files of every chapter in `chapters` named by their titles. */
export function namedForWriter(message: string, chapters: readonly NamedChapter[], root: string | null = null): string {
  if (!message.includes("'")) return message;
  let named = message;
  for (const chapter of chapters) named = namedByTitle(named, chapter, root);
  return named;
}

/** Runs `work`; a failure comes back with its text as `named` gives it. */
export async function naming<T>(work: () => Promise<T>, named: (message: string) => string): Promise<T> {
  try {
    return await work();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const renamed = named(message);
    if (renamed === message) throw error;
    // A command's rejection is its text, shown as it is; a page's failure stays an Error.
    if (error instanceof Error) throw new Error(renamed);
    throw renamed;
  }
}
