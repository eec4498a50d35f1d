// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { Editor, Extension, type JSONContent } from "@tiptap/core";
import { Plugin } from "@tiptap/pm/state";
import { editorExtensions, type EditorExtensionOptions } from "../../web/src/editor/extensions";
import type { DecorationSet } from "@tiptap/pm/view";
import { cleanLayoutValue } from "../../web/src/editor/paragraphLayout";

const ID_A = "11111111-1111-4111-8111-111111111111";
const ID_B = "22222222-2222-4222-8222-222222222222";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let editors: Editor[] = [];
function makeEditor(content: string | JSONContent, options: EditorExtensionOptions = {}): Editor {
  const editor = new Editor({ element: document.createElement("div"), extensions: editorExtensions(options), content });
  editors.push(editor);
  return editor;
}
afterEach(() => {
  editors.forEach((e) => e.destroy());
  editors = [];
});

const tagIds = (editor: Editor): string[] => {
  const ids: string[] = [];
  editor.state.doc.descendants((node) => {
    if (node.type.name === "writingTag") ids.push(node.attrs.id as string);
  });
  return ids;
};

describe("paragraphLayout", () => {
  it("reads each layout property from a paragraph's style and writes it back", () => {
    const editor = makeEditor(
      '<p style="line-height: 2; text-indent: 36pt; font-family: Georgia; font-size: 12pt; margin-bottom: 6pt">x</p>' +
        '<h2 style="line-height: 1.5">y</h2>',
    );
    const [p, h] = editor.getJSON().content!;
    expect(p!.attrs).toMatchObject({
      lineHeight: "2",
      textIndent: "36pt",
      fontFamily: "Georgia",
      fontSize: "12pt",
      paragraphSpacing: "6pt",
      textAlign: null,
    });
    expect(h!.attrs).toMatchObject({ level: 2, lineHeight: "1.5", textIndent: null });
    const html = editor.getHTML();
    for (const part of ["line-height: 2", "text-indent: 36pt", "font-family: Georgia", "font-size: 12pt", "margin-bottom: 6pt"]) {
      expect(html).toContain(part);
    }
  });

  it("writes nothing for unset values and reads missing ones as null", () => {
    const editor = makeEditor({ type: "doc", content: [{ type: "paragraph", attrs: { lineHeight: "", textIndent: null }, content: [{ type: "text", text: "a" }] }] });
    expect(editor.getHTML()).toBe("<p>a</p>");
    expect(editor.getJSON().content![0]!.attrs).toMatchObject({ textIndent: null, fontFamily: null });
  });

  it.each([
    ["lineHeight", "1.7", "1.7"],
    ["textIndent", "0", "0"],
    ["textIndent", "2em", "2em"],
    ["fontSize", "10.5px", "10.5px"],
    ["fontFamily", '"Times New Roman", serif', '"Times New Roman", serif'],
    ["fontFamily", "url(x)", null],
    ["lineHeight", "1; color: red", null],
    ["paragraphSpacing", "expression(1)", null],
    ["lineHeight", "  ", null],
  ] as const)("keeps only plain values: %s %j", (attribute, value, kept) => {
    expect(cleanLayoutValue(attribute, value)).toBe(kept);
  });
});

describe("writingTag", () => {
  it("reads tags from HTML and writes the marker span", () => {
    const editor = makeEditor(`<p>a<span data-writing-tag="${ID_A}" data-tag-remark="Storm &amp; sea">⚑</span>b<span data-writing-tag="${ID_B}"></span></p>`);
    const paragraph = editor.getJSON().content![0]!;
    expect(paragraph.content).toEqual([
      { type: "text", text: "a" },
      { type: "writingTag", attrs: { id: ID_A, remark: "Storm & sea" } },
      { type: "text", text: "b" },
      { type: "writingTag", attrs: { id: ID_B, remark: "" } },
    ]);
    const span = new DOMParser().parseFromString(editor.getHTML(), "text/html").querySelector("span")!;
    expect(Object.fromEntries(Array.from(span.attributes, (a) => [a.name, a.value]))).toEqual({
      "data-writing-tag": ID_A,
      "data-tag-remark": "Storm & sea",
      class: "writing-tag",
      role: "button",
      tabindex: "0",
      "aria-label": "Writing tag: Storm & sea",
      contenteditable: "false",
    });
    expect(span.textContent).toBe("\u2691");
    expect(editor.getHTML()).toContain('aria-label="Writing tag: Add a remark"');
  });

  it("leaves tags out of the plain text", () => {
    const editor = makeEditor({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "one" }, { type: "writingTag", attrs: { id: ID_A, remark: "r" } }, { type: "text", text: " two" }] }] });
    expect(editor.getText()).toBe("one two");
    expect(editor.state.doc.textContent).toBe("one two");
    expect(editor.state.doc.textBetween(0, editor.state.doc.content.size, "\n")).toBe("one two");
  });

  it("gives a tag without a usable id a fresh UUID at the first change", () => {
    const editor = makeEditor(`<p>a<span data-writing-tag=""></span><span data-writing-tag="not-a-uuid"></span></p>`);
    editor.commands.insertContentAt(1, "x");
    const ids = tagIds(editor);
    expect(ids).toHaveLength(2);
    ids.forEach((id) => expect(id).toMatch(UUID));
    expect(ids[0]).not.toBe(ids[1]);
  });

  const tag = (remark: string): JSONContent => ({ type: "writingTag", attrs: { id: ID_A, remark } });
  const text = (words: string): JSONContent => ({ type: "text", text: words });
  it.each([
    ["in one paragraph", [{ type: "paragraph", content: [tag("1"), tag("2")] }]],
    // Tags are found block by block: the later one's place must count every block before it.
    [
      "in blocks apart, one nested",
      [
        { type: "paragraph", content: [text("ab"), tag("1")] },
        { type: "paragraph" },
        { type: "paragraph", content: [text("no tag here")] },
        { type: "blockquote", content: [{ type: "paragraph", content: [text("cd"), tag("2"), text("ef")] }] },
      ],
    ],
  ] as const)("renames the later of two loaded tags sharing an id (%s)", (_name, content) => {
    const editor = makeEditor({ type: "doc", content: [{ type: "paragraph" }] });
    editor.commands.setContent({ type: "doc", content: content as unknown as JSONContent[] });
    const found: { id: string; remark: string }[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name === "writingTag") found.push({ id: node.attrs.id as string, remark: node.attrs.remark as string });
    });
    expect(found.map((t) => t.remark)).toEqual(["1", "2"]);
    expect(found[0]!.id).toBe(ID_A);
    expect(found[1]!.id).toMatch(UUID);
    expect(found[1]!.id).not.toBe(ID_A);
  });

  it.each([
    ["after the original", "end"],
    ["before the original", "start"],
  ] as const)("gives a pasted copy of a tag a new id and the original keeps its own (%s)", (_name, where) => {
    const editor = makeEditor({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "ab" }, { type: "writingTag", attrs: { id: ID_A, remark: "scene" } }, { type: "text", text: "cd" }] }] });
    // Typing first, so the paste meets a document already known to be in order.
    editor.commands.insertContentAt(editor.state.doc.content.size - 1, "e");
    const originalPos = 3;
    const at = where === "end" ? editor.state.doc.content.size - 1 : 1;
    editor.commands.setTextSelection(at);
    editor.view.pasteHTML(`<span data-writing-tag="${ID_A}" data-tag-remark="scene">⚑</span>`);
    const ids = tagIds(editor);
    expect(ids).toHaveLength(2);
    const shift = where === "start" ? 1 : 0;
    expect(editor.state.doc.nodeAt(originalPos + shift)!.attrs.id).toBe(ID_A);
    expect(ids.filter((id) => id === ID_A)).toHaveLength(1);
    expect(ids.find((id) => id !== ID_A)).toMatch(UUID);
  });

  it("checks again when an id is set directly, after plain typing was let through", () => {
    const editor = makeEditor({ type: "doc", content: [{ type: "paragraph", content: [{ type: "writingTag", attrs: { id: ID_A, remark: "" } }, { type: "writingTag", attrs: { id: ID_B, remark: "" } }] }] });
    editor.commands.insertContentAt(1, "typed ");
    editor.commands.insertContentAt(1, "more ");
    expect(tagIds(editor)).toEqual([ID_A, ID_B]);
    editor.view.dispatch(editor.state.tr.setNodeAttribute(editor.state.doc.content.size - 2, "id", ID_A));
    const ids = tagIds(editor);
    expect(ids[0]).toBe(ID_A);
    expect(ids[1]).toMatch(UUID);
    expect(ids[1]).not.toBe(ID_A);
  });

  it("undoes a paste together with its new id", () => {
    const editor = makeEditor({ type: "doc", content: [{ type: "paragraph", content: [{ type: "writingTag", attrs: { id: ID_A, remark: "" } }, { type: "text", text: "x" }] }] });
    editor.commands.setTextSelection(3);
    editor.view.pasteHTML(`<span data-writing-tag="${ID_A}"></span>`);
    expect(tagIds(editor)).toHaveLength(2);
    editor.commands.undo();
    expect(tagIds(editor)).toEqual([ID_A]);
  });
});

describe("editorExtensions", () => {
  it("puts the autoformat slot last and only when given", async () => {
    const { Extension } = await import("@tiptap/core");
    const autoformat = Extension.create({ name: "autoformat" });
    expect(editorExtensions().map((e) => e.name)).toEqual(["starterKit", "textStyleKit", "textAlign", "paragraphLayout", "carriedAttributes", "writingTag", "longDocument", "caretScroll"]);
    expect(editorExtensions({ autoformat }).at(-1)).toBe(autoformat);
  });

  it("keeps headings 1 to 6, alignment without a default, and no links", () => {
    const editor = makeEditor('<h6 style="text-align: center">t</h6><p><a href="https://x.example">l</a></p>');
    const [h, p] = editor.getJSON().content!;
    expect(h!.attrs).toMatchObject({ level: 6, textAlign: "center" });
    expect(p!.content).toEqual([{ type: "text", text: "l" }]);
    expect(editor.schema.marks.link).toBeUndefined();
    expect(Object.keys(editor.schema.marks).sort()).toEqual(["bold", "code", "italic", "strike", "textStyle", "underline"]);
  });
});

describe("longDocument", () => {
  const shownBlocks = (editor: Editor): number[] =>
    Array.from(editor.view.dom.children).flatMap((block, i) =>
      (block as HTMLElement).style.contentVisibility === "visible" ? [i] : [],
    );
  const key = (editor: Editor, name: string, shiftKey = false): void => {
    editor.view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: name, ctrlKey: true, shiftKey, bubbles: true, cancelable: true }));
  };
  const content = "<p>One</p><h2>Two</h2><p>Three <strong>bold</strong></p><p>Four</p>";

  it("lays out the block holding the caret, and only it, without writing it into the document", () => {
    const editor = makeEditor(content);
    editor.commands.setTextSelection(1);
    expect(shownBlocks(editor)).toEqual([0]);
    // Inside a mark, deeper than the block.
    editor.commands.setTextSelection(editor.state.doc.content.size - 8);
    expect(shownBlocks(editor)).toEqual([2]);
    expect(editor.getHTML()).not.toContain("content-visibility");
    expect(JSON.stringify(editor.getJSON())).not.toContain("content-visibility");
  });

  it("marks no block, and keeps no decoration, in an editor that lays out every block", () => {
    const editor = makeEditor(content, { layoutNearView: false });
    for (const pos of [1, editor.state.doc.content.size - 8]) {
      editor.commands.setTextSelection(pos);
      expect(shownBlocks(editor)).toEqual([]);
    }
    const decorations = editor.state.plugins.flatMap((plugin) => {
      const set = plugin.props.decorations?.call(plugin, editor.state);
      return set ? (set as DecorationSet).find() : [];
    });
    expect(decorations).toEqual([]);
    key(editor, "End");
    expect(editor.state.selection.head).toBe(editor.state.doc.content.size - 1);
  });

  it.each([
    // [key, with Shift, the selection's anchor and head as a share of the document]
    ["End", false, "end", "end"],
    ["End", true, "start", "end"],
    ["Home", false, "start", "start"],
    ["Home", true, "end", "start"],
  ] as const)("Ctrl+%s (Shift %s) moves through the document", (name, shift, anchor, head) => {
    const editor = makeEditor(content);
    const start = 1;
    const end = editor.state.doc.content.size - 1;
    editor.commands.setTextSelection(name === "End" ? start : end);
    key(editor, name, shift);
    const { selection } = editor.state;
    expect([selection.anchor, selection.head]).toEqual([anchor === "end" ? end : start, head === "end" ? end : start]);
    expect(shownBlocks(editor)).toEqual([head === "end" ? 3 : 0]);
  });
});

describe("caretScroll", () => {
  // ProseMirror's own scroll, counted once the deferred one lets it through (the kit puts
  // earlier extensions' plugins later): a focused editor holding "ab", its caret at the end.
  const scrollCounted = (): { editor: Editor; scrolls: { count: number } } => {
    const scrolls = { count: 0 };
    const seen = Extension.create({
      name: "seen",
      addProseMirrorPlugins: () => [new Plugin({ props: { handleScrollToSelection: () => ((scrolls.count += 1), true) } })],
    });
    const editor = new Editor({ element: document.createElement("div"), extensions: [seen, ...editorExtensions()], content: "<p>ab</p>" });
    editors.push(editor);
    document.body.append(editor.view.dom);
    editor.commands.setTextSelection(3);
    editor.view.focus();
    return { editor, scrolls };
  };

  it("scrolls the caret into view once at the next frame, however many transactions asked for it", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (work: FrameRequestCallback) => frames.push(work));
    try {
      const { editor, scrolls } = scrollCounted();
      frames.length = 0;
      scrolls.count = 0;
      for (const text of ["c", "d", "e"]) editor.view.dispatch(editor.state.tr.insertText(text).scrollIntoView());
      expect(editor.getText()).toBe("abcde");
      expect(scrolls.count).toBe(0);
      expect(frames).toHaveLength(1);
      frames.shift()!(0);
      expect(scrolls.count).toBe(1);
      // A transaction that does not ask for it schedules nothing; a view gone by the frame is left alone.
      editor.view.dispatch(editor.state.tr.insertText("f"));
      expect(frames).toHaveLength(0);
      editor.view.dispatch(editor.state.tr.insertText("g").scrollIntoView());
      editor.destroy();
      frames.shift()!(0);
      expect(scrolls.count).toBe(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("leaves the scroll alone while the drawn caret lies inside every box around it and the window", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (work: FrameRequestCallback) => frames.push(work));
    const box = { left: 0, top: 0, right: 800, bottom: 600, width: 800, height: 600, x: 0, y: 0 };
    let caret = { ...box, left: 10, right: 10, top: 100, bottom: 120, width: 0, height: 20 };
    const stubs = [
      vi.spyOn(Range.prototype, "getClientRects").mockImplementation(() => [caret] as unknown as DOMRectList),
      vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(() => ({ ...box, toJSON: () => box }) as DOMRect),
      vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800),
      vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600),
    ];
    try {
      const { editor, scrolls } = scrollCounted();
      // [the caret's rect, whether ProseMirror's scroll runs]
      const cases: Array<[Partial<typeof caret>, boolean]> = [
        [{}, false],
        [{ top: 590, bottom: 610 }, true],
        [{ top: -5, bottom: 15 }, true],
        [{ left: 801, right: 801 }, true],
        [{ height: 0, bottom: 100 }, true],
      ];
      for (const [change, scrolled] of cases) {
        caret = { ...caret, left: 10, right: 10, top: 100, bottom: 120, height: 20, ...change };
        frames.length = 0;
        scrolls.count = 0;
        editor.view.dispatch(editor.state.tr.insertText("c").scrollIntoView());
        expect(frames).toHaveLength(1);
        frames.shift()!(0);
        expect([change, scrolls.count]).toEqual([change, scrolled ? 1 : 0]);
      }
      // A selection that is no caret goes to ProseMirror's scroll.
      editor.commands.setTextSelection({ from: 1, to: 3 });
      caret = { ...caret, top: 100, bottom: 120, height: 20 };
      while (frames.length > 0) frames.shift()!(0);
      scrolls.count = 0;
      editor.view.dispatch(editor.state.tr.scrollIntoView());
      expect(frames).toHaveLength(1);
      frames.shift()!(0);
      expect(scrolls.count).toBe(1);
    } finally {
      for (const stub of stubs) stub.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
