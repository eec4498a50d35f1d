// The manuscript navigation's list of chapters.
import type { ChapterEntry } from "../records";
import { revealWithin } from "../reveal";

// The chapter each list last scrolled to: a list drawn again for the same chapter (a new
// title, a save) keeps the place the writer scrolled to.
const revealed = new WeakMap<HTMLElement, string>();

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
  let selected: HTMLElement | undefined;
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
      if (chapter.id === shownId) selected = item;
      return item;
    }),
  );
  // Only a newly shown chapter is scrolled to; the list is not laid out while hidden.
  if (selected !== undefined && shownId !== null && revealed.get(list) !== shownId) {
    if (revealWithin(list, selected, "y")) revealed.set(list, shownId);
  }
}
