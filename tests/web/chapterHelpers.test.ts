import { describe, expect, it } from "vitest";
import {
  checkChapterRecord,
  countWords,
  exportFileName,
  nextChapterTitle,
} from "../../web/src/chapterHelpers";

describe("countWords", () => {
  it.each([
    ["", 0],
    ["   \t\n  ", 0],
    ["one", 1],
    ["  one two\tthree\n  ", 3],
    ["one\r\ntwo\rthree", 3],
    // No-break, ideographic and narrow no-break spaces; line and paragraph separators; NEL.
    ["one\u00a0two\u3000three\u202ffour", 4],
    ["one\u2028two\u2029three\u0085four", 4],
    ["\u2003\u2003", 0],
    // Punctuation and letters without white space stay one word.
    ["well—then…", 1],
    ["l'été, déjà", 2],
  ])("counts %j as %i", (text, words) => {
    expect(countWords(text)).toBe(words);
  });

  it("parts words at exactly the code units of Unicode's White_Space property", () => {
    const parting: number[] = [];
    for (let unit = 0; unit <= 0xffff; unit += 1) {
      const words = countWords(`a${String.fromCharCode(unit)}b`);
      expect(words === 1 || words === 2).toBe(true);
      if (words === 2) parting.push(unit);
    }
    const expected: number[] = [];
    for (let unit = 0; unit <= 0xffff; unit += 1) if (/\p{White_Space}/u.test(String.fromCharCode(unit))) expected.push(unit);
    expect(parting).toEqual(expected);
    // Characters beyond the Basic Multilingual Plane are never white space.
    expect(countWords("a\u{1F600}b \u{10000}")).toBe(2);
  });
});

describe("exportFileName", () => {
  it.each([
    ["Chapter 1", "Chapter 1"],
    ['a<b>c:d"e/f\\g|h?i*j', "a-b-c-d-e-f-g-h-i-j"],
    ["What? Now: a/b", "What- Now- a-b"],
    ["tab\there\u0000nul\u001fend", "tab-here-nul-end"],
    // DEL lies beyond U+001F and stays; NEL is white space, so the trim takes it.
    ["keep\u007f\u0085", "keep\u007f"],
    ["  spaced out \u3000", "spaced out"],
    ["", "Untitled chapter"],
    [" \u00a0 ", "Untitled chapter"],
    // A tab is a control character, so it is replaced before the trim.
    [" \t ", "-"],
    ["\u2028", "Untitled chapter"],
    // Replacements happen before the trim, so a control character at the edge stays as "-".
    ["\nTitle\n", "-Title-"],
  ])("turns %j into %j", (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });

  it("cuts a long title to its first 100 UTF-16 code units after trimming", () => {
    const long = "x".repeat(150);
    expect(exportFileName(long)).toBe("x".repeat(100));
    expect(exportFileName(`   ${"y".repeat(100)}z`)).toBe("y".repeat(100));
    expect(exportFileName("?".repeat(120))).toBe("-".repeat(100));
    // Astral characters count two units each.
    expect(exportFileName("😀".repeat(60))).toBe("😀".repeat(50));
  });

  it("never leaves half of a surrogate pair at the cut", () => {
    const name = exportFileName(`${"a".repeat(99)}😀tail`);
    expect(name).toBe("a".repeat(99));
    expect(exportFileName(`${"a".repeat(98)}😀tail`)).toBe(`${"a".repeat(98)}😀`);
  });
});

describe("checkChapterRecord", () => {
  const good = {
    version: 1,
    id: "2b8f3f1e-7c55-4d52-9a34-0c1f6e1d0a11",
    title: "Chapter 1",
    updated: "2026-01-01T00:00:00.000Z",
    content: { type: "doc", content: [{ type: "paragraph" }] },
  };

  it.each([
    ["the full record", good],
    ["an empty title and id", { ...good, id: "", title: "" }],
    ["a record without updated", { version: 1, id: "x", title: "t", content: { type: "doc" } }],
  ])("accepts %s and answers the same value", (_name, value) => {
    expect(checkChapterRecord(value)).toBe(value);
  });

  it.each([
    ["null", null],
    ["a string", "chapter"],
    ["an array", [good]],
    ["version as the text 1", { ...good, version: "1" }],
    ["version 2", { ...good, version: 2 }],
    ["no version", { ...good, version: undefined }],
    ["a numeric id", { ...good, id: 7 }],
    ["a null title", { ...good, title: null }],
    ["no content", { ...good, content: undefined }],
    ["null content", { ...good, content: null }],
    ["content of another type", { ...good, content: { type: "paragraph" } }],
    ["content as the text doc", { ...good, content: "doc" }],
  ])("refuses %s", (_name, value) => {
    expect(() => checkChapterRecord(value)).toThrowError(
      new Error("This is not a supported Quenfall chapter."),
    );
  });

  it("reads as Error: and the message where a page shows it", () => {
    let text = "";
    try {
      checkChapterRecord({});
    } catch (error) {
      text = String(error);
    }
    expect(text).toBe("Error: This is not a supported Quenfall chapter.");
  });
});

describe("nextChapterTitle", () => {
  const titles = (...list: string[]): Array<{ title: string }> => list.map((title) => ({ title }));

  it.each([
    [[], "Chapter 1"],
    [["Prologue", "Epilogue"], "Chapter 1"],
    [["Prologue", "Chapter 2: The Road", "chapter 7 – Rain", "Chapter 9b"], "Chapter 8"],
    [["Chapter 3", "Chapter 9: Storm"], "Chapter 10"],
    [["CHAPTER 4"], "Chapter 5"],
    [["  Chapter 4  "], "Chapter 5"],
    [["Chapter\t\u00a06"], "Chapter 7"],
    [["Chapter 5.", "Chapter 11 - x", "Chapter 12—y", "Chapter 13 :"], "Chapter 14"],
    [["Chapter 5 . Next", "Chapter 6:\nSecond line"], "Chapter 7"],
    [["Chapter 007"], "Chapter 8"],
    // Not the grammar: no white space, a word without a separator, other dashes or digits.
    [["Chapter3", "Chapter 4 Rain", "Chapter 5 ~ x", "Chapter 6 ‒ x", "Chapter ٧", "Chapters 9"], "Chapter 1"],
    [["The chapter 9", "Chapter -2", "Chapter 2.5"], "Chapter 3"],
  ])("over %j gives %j", (list, next) => {
    expect(nextChapterTitle(titles(...list))).toBe(next);
  });

  it("ignores numbers beyond the safe integers", () => {
    expect(nextChapterTitle(titles("Chapter 9007199254740991"))).toBe("Chapter 9007199254740992");
    expect(nextChapterTitle(titles("Chapter 9007199254740992", "Chapter 4"))).toBe("Chapter 5");
    expect(nextChapterTitle(titles(`Chapter ${"9".repeat(400)}`, "Chapter 2"))).toBe("Chapter 3");
  });
});
