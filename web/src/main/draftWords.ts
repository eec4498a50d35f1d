// The writer's words in a stored draft, for a file a person can read: the title, then the
// paragraphs, each separated by an empty line, with the writing tags' remarks marked where
// the tags stand. Damaged drafts (text cut off, or a shape the editor refuses) still give
// every word and remark that can be found in them.
import type { EditorNode } from "../records";
import { documentText, remarkMarker, remarksAsText } from "./exportBuilders";

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

const isDocument = (value: unknown): value is EditorNode =>
  isObject(value) && typeof value.type === "string" && (value.content === undefined || Array.isArray(value.content));

/** The text of `node` or null when it is no editor document (a malformed one throws in the walk). */
function textOf(node: unknown): string | null {
  if (!isDocument(node)) return null;
  return documentText(remarksAsText(node));
}

/** A plain reference's text with the remarks of its tags put in at their offsets. */
function withPlainRemarks(text: string, tags: unknown): string {
  if (!Array.isArray(tags)) return text;
  const anchors = tags
    .filter((tag): tag is { remark: string; offset: number } =>
      isObject(tag) && typeof tag.remark === "string" && tag.remark !== "" && Number.isSafeInteger(tag.offset))
    .map((tag) => ({ remark: tag.remark, offset: Math.min(Math.max(tag.offset, 0), text.length) }))
    .sort((a, b) => a.offset - b.offset);
  let out = "";
  let at = 0;
  for (const { remark, offset } of anchors) {
    out += text.slice(at, offset);
    at = offset;
    const spaceBefore = /\S$/.test(out);
    const spaceAfter = /^\S/.test(text.slice(offset));
    out += `${spaceBefore ? " " : ""}${remarkMarker(remark)}${spaceAfter ? " " : ""}`;
  }
  return out + text.slice(at);
}

/** The line that stands for a run of blocks of the `source` (draft or file) that changes were made over. */
function unchangedRun(start: number, end: number, source: string): string {
  return end - start === 1
    ? `[Unchanged: paragraph ${start + 1} of the ${source}]`
    : `[Unchanged: paragraphs ${start + 1} to ${end} of the ${source}]`;
}

/** The words of a draft that reads as JSON, or null when its shape is not a draft's. */
function wordsOfValue(value: unknown): string | null {
  if (!isObject(value)) return null;
  const head = isObject(value.data) ? value.data : null;
  const title = typeof head?.title === "string" && head.title.trim() !== "" ? head.title : null;
  const withTitle = (body: string): string => (title === null ? body : body === "" ? title : `${title}\n\n${body}`);
  // A chapter's draft: { data: Chapter, revision }.
  if (head && head.content !== undefined) {
    const body = textOf(head.content);
    return body === null ? null : withTitle(body);
  }
  // A long chapter's changes, { base, data, blocks }, or a long reference's, { revision, base, blocks },
  // with runs of the blocks they were made over as [start, end].
  if (Array.isArray(value.blocks)) {
    const parts: string[] = [];
    for (const block of value.blocks as unknown[]) {
      if (Array.isArray(block) && Number.isSafeInteger(block[0]) && Number.isSafeInteger(block[1])) {
        // A long chapter's changes are made over its stored draft, a long reference's over its file.
        parts.push(unchangedRun(block[0] as number, block[1] as number, typeof value.revision === "string" && !head ? "file" : "draft"));
        continue;
      }
      parts.push(documentText(remarksAsText({ type: "doc", content: [block as EditorNode] })));
    }
    return withTitle(parts.join("\n\n"));
  }
  // A reference's draft: { text, tags, revision }, the text plain or a rich document.
  if (typeof value.text === "string") return withPlainRemarks(value.text, value.tags);
  if (value.text !== undefined) return textOf(value.text);
  return null;
}

/** A JSON string's contents decoded, as far as they go when the text was cut off in them. */
function decodeString(body: string): string {
  for (const candidate of [body, body.replace(/\\(u[0-9a-fA-F]{0,3})?$/, "")]) {
    try {
      return JSON.parse(`"${candidate}"`) as string;
    } catch {
      // the next, shorter candidate
    }
  }
  return body;
}

// The pieces of a draft's JSON that carry words: block starts, line breaks, a title, text
// values and tags' remarks, the last of which may be cut off before its closing quote.
const PIECES = /"type"\s*:\s*"(paragraph|heading|codeBlock|hardBreak)"|"(text|title|remark)"\s*:\s*"((?:[^"\\]|\\.)*)/g;

/** The words found in text that is no longer valid JSON, in their order; null when none are. */
function scanWords(raw: string): string | null {
  let title: string | null = null;
  const blocks: string[] = [];
  let found = false;
  // After a remark, words that follow at once are set off by a space.
  let afterRemark = false;
  for (const match of raw.matchAll(PIECES)) {
    found = true;
    const [, type, key, body] = match;
    const wasAfterRemark = afterRemark;
    afterRemark = false;
    if (type === "hardBreak") {
      if (blocks.length === 0) blocks.push("");
      blocks[blocks.length - 1] += "\n";
    } else if (type !== undefined) {
      blocks.push("");
    } else if (key === "title") {
      if (title === null && blocks.length === 0) title = decodeString(body ?? "");
    } else if (key === "remark") {
      const remark = decodeString(body ?? "");
      if (remark === "") continue;
      if (blocks.length === 0) blocks.push("");
      const block = blocks[blocks.length - 1]!;
      blocks[blocks.length - 1] = `${block}${/\S$/.test(block) ? " " : ""}${remarkMarker(remark)}`;
      afterRemark = true;
    } else {
      if (blocks.length === 0) blocks.push("");
      const words = decodeString(body ?? "");
      blocks[blocks.length - 1] += `${wasAfterRemark && /^\S/.test(words) ? " " : ""}${words}`;
    }
  }
  if (!found) return null;
  const words = blocks.filter((block) => block !== "");
  if (title !== null && title.trim() !== "") words.unshift(title);
  return words.join("\n\n");
}

/**
 * The writer's words in the stored text of a draft (a chapter's, a long chapter's changes,
 * or a reference's). Text in which no words can be told from the rest is answered whole.
 */
export function draftWords(raw: string): string {
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return scanWords(raw) ?? raw;
  }
  try {
    const words = wordsOfValue(value);
    if (words !== null) return words;
  } catch {
    // A node of a shape the walk cannot follow: read as damaged text.
  }
  return scanWords(raw) ?? raw;
}
