import { describe, expect, it } from "vitest";
import type { EditorNode } from "../../web/src/records";
import {
  collectChapterTags,
  collectReferenceTags,
  insertRichTags,
  remapPlainTags,
  splitRichTags,
  stripWritingTags,
  type Anchor,
  type PlainAnchor,
} from "../../web/src/tagHelpers";

const tag = (id: unknown, remark?: string): EditorNode => ({ type: "writingTag", attrs: remark === undefined ? { id } : { id, remark } });
const text = (value: string): EditorNode => ({ type: "text", text: value });
const p = (...content: EditorNode[]): EditorNode => ({ type: "paragraph", content });

// A document with tags at the edges, between texts, side by side, in a heading and in a list.
const tagged: EditorNode = {
  type: "doc",
  content: [
    p(tag("a", "first"), text("One"), tag("b"), tag("c", "third"), text("two"), tag("d")),
    { type: "heading", attrs: { level: 2 }, content: [text("Head"), tag("e", "in heading")] },
    { type: "bulletList", content: [{ type: "listItem", content: [p(text("item"), tag("f"))] }] },
    p(),
  ],
};

describe("collecting tags", () => {
  it("numbers every tag met and drops those without a text id", () => {
    const chapter = { version: 1, id: "ch", title: "Chapter", updated: "", content: { type: "doc", content: [p(tag("x", "r"), tag(null), tag(7)), p(tag("y"))] } };
    expect(collectChapterTags(chapter)).toEqual([
      { id: "x", remark: "r", chapterId: "ch", chapterTitle: "Chapter", ordinal: 1 },
      { id: "y", remark: "", chapterId: "ch", chapterTitle: "Chapter", ordinal: 4 },
    ]);
  });

  it("titles reference tags with the path and carries no chapter fields", () => {
    const entries = collectReferenceTags("Notes/places.rtf", { type: "doc", content: [p(tag("x", "r")), p(tag(3), tag("y"))] });
    expect(entries).toEqual([
      { id: "x", remark: "r", ordinal: 1, referencePath: "Notes/places.rtf", referenceTitle: "Notes/places.rtf" },
      { id: "y", remark: "", ordinal: 3, referencePath: "Notes/places.rtf", referenceTitle: "Notes/places.rtf" },
    ]);
    expect(entries[0]).not.toHaveProperty("chapterId");
  });
});

describe("stripWritingTags", () => {
  it("removes tags at any depth, keeps everything else and leaves the input alone", () => {
    const before = structuredClone(tagged);
    const stripped = stripWritingTags(tagged)!;
    expect(JSON.stringify(stripped)).not.toContain("writingTag");
    expect(stripped.content![0]).toEqual(p(text("One"), text("two")));
    expect(stripped.content![2]).toEqual({ type: "bulletList", content: [{ type: "listItem", content: [p(text("item"))] }] });
    expect(stripped.content![3]).toEqual(p());
    expect(tagged).toEqual(before);
    expect(stripWritingTags(tag("z"))).toBeNull();
  });
});

describe("splitRichTags and insertRichTags", () => {
  it("records each tag's block path and index among the kept children", () => {
    const { content, tags } = splitRichTags(tagged);
    expect(content).toEqual(stripWritingTags(tagged));
    expect(tags).toEqual([
      { kind: "rich", id: "a", remark: "first", path: [0], index: 0 },
      { kind: "rich", id: "b", remark: "", path: [0], index: 1 },
      { kind: "rich", id: "c", remark: "third", path: [0], index: 1 },
      { kind: "rich", id: "d", remark: "", path: [0], index: 2 },
      { kind: "rich", id: "e", remark: "in heading", path: [1], index: 1 },
      { kind: "rich", id: "f", remark: "", path: [2, 0, 0], index: 1 },
    ]);
  });

  it("puts split tags back where they were", () => {
    const { content, tags } = splitRichTags(tagged);
    const contentBefore = structuredClone(content);
    const expected = structuredClone(tagged);
    // Tags come back with an explicit remark.
    const b = expected.content![0]!.content![2]!;
    b.attrs = { id: "b", remark: "" };
    expected.content![0]!.content![5]!.attrs = { id: "d", remark: "" };
    expected.content![2]!.content![0]!.content![0]!.content![1]!.attrs = { id: "f", remark: "" };
    expect(insertRichTags(content, tags)).toEqual(expected);
    expect(content).toEqual(contentBefore);
    // The given document keeps its own tags out of the result and is not changed.
    const withStale = insertRichTags(tagged, []);
    expect(withStale).toEqual(content);
  });

  it.each<[string, Anchor, EditorNode, EditorNode]>([
    [
      "a path that leads nowhere lands in the first top-level paragraph or heading",
      { kind: "rich", id: "t", remark: "r", path: [9, 1], index: 1 },
      { type: "doc", content: [{ type: "horizontalRule" }, { type: "heading", attrs: { level: 1 }, content: [text("H")] }] },
      { type: "doc", content: [{ type: "horizontalRule" }, { type: "heading", attrs: { level: 1 }, content: [text("H"), tag("t", "r")] }] },
    ],
    [
      "a path to a list item is not a block for tags",
      { kind: "rich", id: "t", remark: "", path: [1, 0], index: 0 },
      { type: "doc", content: [p(text("x")), { type: "bulletList", content: [{ type: "listItem", content: [p()] }] }] },
      { type: "doc", content: [p(tag("t", ""), text("x")), { type: "bulletList", content: [{ type: "listItem", content: [p()] }] }] },
    ],
    [
      "without any paragraph a new empty one is appended",
      { kind: "rich", id: "t", remark: "", path: [0], index: 3 },
      { type: "doc", content: [{ type: "horizontalRule" }] },
      { type: "doc", content: [{ type: "horizontalRule" }, p(tag("t", ""))] },
    ],
    [
      "an index beyond the children puts the tag last, and a code block takes it",
      { kind: "rich", id: "t", remark: "", path: [0], index: 40 },
      { type: "doc", content: [{ type: "codeBlock", content: [text("c")] }] },
      { type: "doc", content: [{ type: "codeBlock", content: [text("c"), tag("t", "")] }] },
    ],
    [
      "a block without content gets one",
      { kind: "rich", id: "t", remark: "", path: [0], index: 0 },
      { type: "doc", content: [{ type: "paragraph" }] },
      { type: "doc", content: [p(tag("t", ""))] },
    ],
  ])("%s", (_name, anchor, document, expected) => {
    expect(insertRichTags(document, [anchor, { kind: "plain", id: "p", remark: "", offset: 0 }])).toEqual(expected);
  });
});

describe("remapPlainTags", () => {
  const at = (offset: number): PlainAnchor => ({ kind: "plain", id: "t", remark: "", offset });
  it.each([
    ["an insertion before the tag moves it by its length", "Hello world", "Hello brave world", 7, 13],
    ["5 characters inserted before the tag", "abcdef", "abXXXXXcdef", 4, 9],
    ["a tag inside a replaced stretch goes to its start", "the old text", "the new stuff", 6, 4],
    ["a tag exactly at the start of the change stays", "abcdef", "abXXcdef", 2, 2],
    ["a tag after a deletion moves back", "abcdef", "af", 5, 1],
    ["a tag at the end of a deleted stretch follows it", "abcdef", "af", 4, 1],
    ["a repeated letter is not mistaken for the change", "aaaa", "aaaaa", 2, 2],
    ["offsets count UTF-16 code units", "😀x", "😀😀x", 3, 5],
    ["no change keeps the offset", "same", "same", 3, 3],
  ])("%s", (_name, before, after, offset, expected) => {
    const [moved] = remapPlainTags([at(offset)], before, after);
    expect(moved).toEqual(at(expected));
  });
});
