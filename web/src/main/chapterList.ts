// The manuscript navigation's list of chapters.
import type { ChapterEntry } from "../records";

/** The chapter's number in the list: two digits up to 99, then as many as needed. */
export function chapterNumber(position: number): string {
  return String(position).padStart(2, "0");
}

/** Draws `chapters` into `list`, marking the chapter shown. */
export function renderChapterList(list: HTMLElement, chapters: ChapterEntry[], shownId: string | null): void {
  if (chapters.length === 0) {
    const empty = document.createElement("p");
    empty.className = "small-empty";
    empty.textContent = "Add your first chapter with ＋.";
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(
    ...chapters.map((chapter, index) => {
      const item = document.createElement("button");
      item.type = "button";
      item.className = chapter.id === shownId ? "chapter-item selected" : "chapter-item";
      item.dataset.id = chapter.id;
      const number = document.createElement("span");
      number.className = "chapter-number";
      number.textContent = chapterNumber(index + 1);
      const title = document.createElement("span");
      title.className = "chapter-title";
      title.textContent = chapter.title;
      item.append(number, title);
      return item;
    }),
  );
}
