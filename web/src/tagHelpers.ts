// Helpers over plain editor document trees, used without an editor.
import type { Chapter, EditorNode, TagEntry } from "./records";

/**
 * The writing tags of a chapter in document order (depth first, each node before its
 * children). `ordinal` counts every tag met, so tags without a text id, which are left
 * out, still use up their number.
 */
export function collectChapterTags(chapter: Chapter): TagEntry[] {
  const found: Array<Omit<TagEntry, "id"> & { id: unknown }> = [];
  let ordinal = 0;
  const visit = (node: EditorNode | undefined): void => {
    if (!node || typeof node !== "object") return;
    if (node.type === "writingTag") {
      ordinal += 1;
      const attrs = node.attrs ?? {};
      found.push({
        id: attrs.id,
        remark: typeof attrs.remark === "string" ? attrs.remark : "",
        chapterId: chapter.id,
        chapterTitle: chapter.title,
        ordinal,
      });
    }
    if (Array.isArray(node.content)) node.content.forEach(visit);
  };
  visit(chapter.content);
  return found.filter((entry): entry is TagEntry => typeof entry.id === "string");
}
