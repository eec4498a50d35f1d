import { describe, expect, it } from "vitest";
import {
  chapterRef,
  documentKey,
  readDocumentRef,
  referenceRef,
  windowLabelOf,
} from "../../web/src/documents/documentRef";

describe("documents and their keys", () => {
  it("names chapters and references by kind and id", () => {
    expect(documentKey(chapterRef({ id: "0f1e", title: "Arrival" }))).toBe("chapter:0f1e");
    expect(chapterRef({ id: "0f1e", title: "" }).title).toBe("Untitled chapter");
    expect(referenceRef("Lore/Maps/north.md")).toEqual({ kind: "reference", id: "Lore/Maps/north.md", title: "north.md" });
    expect(documentKey(referenceRef("a:b/c"))).toBe("reference:a:b/c");
  });

  it.each([
    ["", "main"],
    ["?editorWindow=editor-1b4e28ba-2fa1-41d2-883f-0016d3cca427", "editor-1b4e28ba-2fa1-41d2-883f-0016d3cca427"],
    ["?editorWindow=", "main"],
    ["?references", "main"],
  ])("the page address %j runs in the window %s", (search, label) => {
    expect(windowLabelOf(search)).toBe(label);
  });

  it("takes a document from another window only in its known shape", () => {
    const tag = { root: "/p", id: "t1", remark: "", chapterId: "c1", ordinal: 1 };
    expect(readDocumentRef({ kind: "chapter", id: "c1", title: "A", tag, extra: 1 })).toEqual({ kind: "chapter", id: "c1", title: "A", tag });
    for (const bad of [null, "chapter:c1", { kind: "file", id: "x", title: "x" }, { kind: "chapter", id: 1, title: "x" }, { kind: "reference", id: "x" }]) {
      expect(() => readDocumentRef(bad)).toThrow("The document sent by the other window is not valid.");
    }
  });
});
