// The strip of plain-reference tags above the text area: one button per tag, in offset order.
import type { PlainAnchor } from "../tagHelpers";

/** The 1-based line of `offset` in `text` (line breaks before it, plus one). */
export function lineOf(text: string, offset: number): number {
  let line = 1;
  const end = Math.min(offset, text.length);
  for (let at = text.indexOf("\n"); at !== -1 && at < end; at = text.indexOf("\n", at + 1)) line += 1;
  return line;
}

/** The tags with each offset limited to 0..text length, sorted by offset (stable). */
export function clampedTags(tags: readonly PlainAnchor[], length: number): PlainAnchor[] {
  return tags
    .map((tag) => ({ ...tag, offset: Math.max(0, Math.min(tag.offset, length)) }))
    .sort((a, b) => a.offset - b.offset);
}

/** Draws the strip in `strip`; hidden when `tags` is null (no plain reference) or empty. */
export function drawTagStrip(strip: HTMLElement, text: string, tags: readonly PlainAnchor[] | null): void {
  const sorted = tags ? clampedTags(tags, text.length) : [];
  strip.hidden = sorted.length === 0;
  strip.replaceChildren(
    ...sorted.map((tag, index) => {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "outline";
      button.setAttribute("data-writing-tag", tag.id);
      button.textContent = `\u2691 Tag ${index + 1} · Line ${lineOf(text, tag.offset)}`;
      button.setAttribute("aria-label", `Writing tag: ${tag.remark || "Add a remark"}`);
      return button;
    }),
  );
}
