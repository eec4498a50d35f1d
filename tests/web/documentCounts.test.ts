// @vitest-environment happy-dom
// The word count and the tag list read from the editor's document block by block, with what
// was read kept per block: after any edit they must still say what a whole read says.
import { afterEach, describe, expect, it } from "vitest";
import type { Editor, JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { createMainEditor, showDocument } from "../../web/src/editor/mainEditor";
import { documentWords } from "../../web/src/editor/wordCount";
import { countWords } from "../../web/src/chapterHelpers";
import { collectChapterTags } from "../../web/src/tagHelpers";
import type { Chapter } from "../../web/src/records";
import { MemoryStorage } from "./memoryStorage";
import { editingArea } from "./shellFakes";

const ID_A = "11111111-1111-4111-8111-111111111111";
const ID_B = "22222222-2222-4222-8222-222222222222";
const text = (value: string, marks?: JSONContent["marks"]): JSONContent => ({ type: "text", text: value, ...(marks ? { marks } : {}) });
const para = (...content: JSONContent[]): JSONContent => ({ type: "paragraph", content });
const tag = (id: string, remark = ""): JSONContent => ({ type: "writingTag", attrs: { id, remark } });
const doc = (...content: JSONContent[]): JSONContent => ({ type: "doc", content });

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
  document.body.replaceChildren();
});

function shown(content: JSONContent): Editor {
  const element = document.createElement("div");
  document.body.append(element);
  editor = createMainEditor(element, {});
  showDocument(editor, content);
  return editor;
}

const wholeCount = (e: Editor): number => countWords(e.getText());

describe("the document's word count", () => {
  it.each<[string, JSONContent]>([
    ["plain paragraphs", doc(para(text("one two")), para(text("three")))],
    ["empty paragraphs between", doc(para(text("one")), { type: "paragraph" }, para(text("two")))],
    ["a tag joining the words around it", doc(para(text("fore"), tag(ID_A), text("word next")))],
    ["a hard break parting words", doc(para(text("one"), { type: "hardBreak" }, text("two")))],
    ["marks inside a word", doc(para(text("half"), text("bold", [{ type: "bold" }]), text(" end")))],
    ["words that end one block and start the next", doc(para(text("end")), para(text("start")))],
    [
      "nested blocks",
      doc(
        { type: "bulletList", content: [{ type: "listItem", content: [para(text("item one"))] }, { type: "listItem", content: [para(text("two"))] }] },
        { type: "blockquote", content: [para(text("quoted")), para(text("twice"))] },
        { type: "horizontalRule" },
        { type: "codeBlock", content: [text("let a\nlet b")] },
        { type: "heading", attrs: { level: 2 }, content: [text("A\u00a0heading")] },
      ),
    ],
  ])("matches a count of the whole text: %s", (_name, content) => {
    const e = shown(content);
    expect(documentWords(e.state.doc)).toBe(wholeCount(e));
    expect(documentWords(e.state.doc)).toBeGreaterThan(0);
  });

  it("follows edits to some blocks while the others are counted from before", () => {
    const e = shown(doc(para(text("alpha beta")), para(text("gamma")), para(text("delta epsilon zeta"))));
    expect(documentWords(e.state.doc)).toBe(6);
    const steps: Array<[string, () => void]> = [
      ["a word typed into the second block", () => e.view.dispatch(e.state.tr.insertText(" eta", 14))],
      ["a space that splits a word", () => e.view.dispatch(e.state.tr.insertText(" ", 4))],
      ["a block split in two", () => e.view.dispatch(e.state.tr.split(3))],
      ["two blocks joined", () => e.view.dispatch(e.state.tr.join(4))],
      ["a whole block deleted", () => e.view.dispatch(e.state.tr.delete(0, e.state.doc.child(0).nodeSize))],
      ["a tag set between two words", () => {
        const at = e.state.doc.child(0).nodeSize - 1;
        e.view.dispatch(e.state.tr.insertText("x", at).insert(at, e.schema.nodes.writingTag!.create({ id: ID_B })));
      }],
      ["undo", () => e.commands.undo()],
      ["everything replaced", () => e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 1, e.state.doc.content.size - 1)).insertText("new"))],
    ];
    for (const [name, edit] of steps) {
      edit();
      expect([name, documentWords(e.state.doc)]).toEqual([name, wholeCount(e)]);
    }
  });
});

describe("the shown chapter's tags", () => {
  const chapter: Chapter = {
    version: 1,
    id: "c1",
    title: "One",
    updated: "2030-01-01T00:00:00.000Z",
    content: doc(para(text("first"), tag(ID_A, "a remark")), { type: "blockquote", content: [para(tag(ID_B), text("second"))] }, para(text("plain"))) as Chapter["content"],
  };

  it("are the tags a whole read of the built chapter finds, through edits that add, move and remove tags", () => {
    const area = editingArea({ root: "/w/Novel", call: () => Promise.reject(new Error("no core")), storage: new MemoryStorage(), notice: () => {}, status: () => {}, showResolve: () => {}, outsideChange: () => Promise.resolve() });
    expect(area.editing.shownTags()).toBeNull();
    area.editing.showChapter(chapter, "r1");
    const e = area.editor.tiptap;
    const same = (step: string): void => {
      const whole = collectChapterTags(area.editing.buildChapter());
      expect([step, area.editing.shownTags()]).toEqual([step, { id: "c1", tags: whole }]);
    };
    same("shown");
    expect(area.editing.shownTags()!.tags.map((entry) => [entry.id, entry.remark, entry.ordinal, entry.chapterTitle])).toEqual([
      [ID_A, "a remark", 1, "One"],
      [ID_B, "", 2, "One"],
    ]);
    const last = (): number => e.state.doc.content.size - 1;
    const steps: Array<[string, () => void]> = [
      ["text typed", () => e.view.dispatch(e.state.tr.insertText(" more", last()))],
      ["a tag added to the last block", () => e.view.dispatch(e.state.tr.insert(last(), e.schema.nodes.writingTag!.create({ remark: "new" })))],
      ["the title changed", () => { area.editing.shownTags(); (document.getElementById("title") as HTMLInputElement).value = "  Renamed "; }],
      ["the first block deleted", () => e.view.dispatch(e.state.tr.delete(0, e.state.doc.child(0).nodeSize))],
      ["undo", () => e.commands.undo()],
    ];
    for (const [name, edit] of steps) {
      edit();
      same(name);
    }
    expect(area.editing.shownTags()!.tags.map((entry) => entry.chapterTitle)).toEqual(["Renamed", "Renamed", "Renamed"]);
  });
});
