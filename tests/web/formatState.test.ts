// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Editor, type JSONContent } from "@tiptap/core";
import { editorExtensions } from "../../web/src/editor/extensions";
import { formatState, showSelectValue } from "../../web/src/editor/formatState";

let editor: Editor;
let style: HTMLStyleElement;

beforeEach(() => {
  // The page's editor text: 18px with line height 1.7 (30.6px).
  style = document.createElement("style");
  style.textContent = ".tiptap { font-family: Georgia, serif; font-size: 18px; line-height: 30.6px; text-align: start; }";
  document.head.append(style);
});
afterEach(() => {
  editor?.destroy();
  style.remove();
  document.body.replaceChildren();
});

function show(content: JSONContent[]): Editor {
  const element = document.createElement("div");
  document.body.append(element);
  editor = new Editor({ element, extensions: editorExtensions(), content: { type: "doc", content } });
  return editor;
}

const run = (text: string, attrs?: Record<string, string>): JSONContent =>
  attrs ? { type: "text", text, marks: [{ type: "textStyle", attrs }] } : { type: "text", text };
const para = (attrs: Record<string, unknown>, ...content: JSONContent[]): JSONContent => ({ type: "paragraph", attrs, content });

describe("formatState", () => {
  it("reads the caret's paragraph and stored text style", () => {
    show([para({ lineHeight: "2", textAlign: "center", textIndent: "2em" }, run("Twelve", { fontSize: "12pt", fontFamily: '"Times New Roman", serif' }))]);
    editor.commands.setTextSelection(3);
    expect(formatState(editor)).toEqual({
      family: "Times New Roman",
      size: "12pt",
      paragraphStyle: "paragraph",
      alignment: "center",
      spacing: "2",
      indent: "1",
      bulletList: false,
      orderedList: false,
    });
  });

  it("falls back to the page's computed style", () => {
    show([para({}, run("plain"))]);
    editor.commands.setTextSelection(2);
    expect(formatState(editor)).toMatchObject({
      family: "Georgia",
      size: "13.5pt",
      spacing: "1.7",
      alignment: "left",
      indent: "0",
    });
  });

  it.each<[string, JSONContent[], { from: number; to: number }, Partial<ReturnType<typeof formatState>>]>([
    [
      "12 and 14 point runs give a blank size",
      [para({}, run("aaa", { fontSize: "12pt" }), run("bbb", { fontSize: "14pt" }))],
      { from: 2, to: 6 },
      { size: "" },
    ],
    [
      "families that differ only in case count as one, written as the first",
      [para({}, run("aaa", { fontFamily: "'Cambria'" }), run("bbb", { fontFamily: "cambria" }))],
      { from: 1, to: 7 },
      { family: "Cambria" },
    ],
    [
      "px sizes are converted to points with three decimals",
      [para({}, run("aaa", { fontSize: "15px" })), para({ fontSize: "11.25pt" }, run("b"))],
      { from: 1, to: 7 },
      { size: "11.25pt" },
    ],
    [
      "a paragraph and a heading give a blank paragraph style; mixed alignments a blank alignment",
      [para({ textAlign: "right" }, run("a")), { type: "heading", attrs: { level: 2 }, content: [run("b")] }],
      { from: 1, to: 5 },
      { paragraphStyle: "", alignment: "" },
    ],
    [
      "two headings of one level give that level",
      [{ type: "heading", attrs: { level: 4, lineHeight: "1.5" }, content: [run("a")] }, { type: "heading", attrs: { level: 4, lineHeight: "1.5" }, content: [run("b")] }],
      { from: 1, to: 5 },
      { paragraphStyle: "4", spacing: "1.5" },
    ],
    [
      "a block the selection only touches at its start does not count",
      [para({ lineHeight: "2" }, run("a")), para({ lineHeight: "1" }, run("b"))],
      { from: 1, to: 4 },
      { spacing: "2" },
    ],
    [
      "tags in the selection are skipped",
      [para({}, run("a", { fontSize: "12pt" }), { type: "writingTag", attrs: { id: "11111111-1111-4111-8111-111111111111", remark: "" } }, run("b", { fontSize: "12pt" }))],
      { from: 1, to: 4 },
      { size: "12pt" },
    ],
    [
      "a computed line height is divided by the font size",
      [para({ lineHeight: "24px" }, run("a"))],
      { from: 1, to: 2 },
      { spacing: "1.333" },
    ],
  ])("%s", (_name, content, range, expected) => {
    show(content);
    editor.commands.setTextSelection(range);
    expect(formatState(editor)).toMatchObject(expected);
  });

  it("reads the focused editor's caret where it is drawn, as its position gives it, without looking the position up", () => {
    style.textContent += ".tiptap h2 { font-size: 24px; line-height: 36px; text-align: right; } .tiptap em { font-family: Courier, monospace; }";
    const item = (text: string): JSONContent => ({ type: "listItem", content: [para({}, run(text))] });
    show([
      para({}, run("plain "), { type: "text", text: "slanted", marks: [{ type: "italic" }] }),
      { type: "heading", attrs: { level: 2 }, content: [run("Title")] },
      { type: "bulletList", content: [item("listed")] },
      para({}, { type: "writingTag", attrs: { id: "11111111-1111-4111-8111-111111111111", remark: "" } }, run("after", { fontSize: "12pt" })),
    ]);
    const positions: Record<string, number> = {};
    editor.state.doc.descendants((node, pos) => {
      if (node.isText) positions[node.text!] = pos;
    });
    const cases: Array<[number, Partial<ReturnType<typeof formatState>>]> = [
      [positions["plain "]! + 2, { family: "Georgia", size: "13.5pt", paragraphStyle: "paragraph", alignment: "left" }],
      [positions.slanted! + 3, { family: "Courier", size: "13.5pt" }],
      [positions.Title! + 2, { family: "Georgia", size: "18pt", paragraphStyle: "2", alignment: "right", spacing: "1.5" }],
      [positions.listed! + 2, { paragraphStyle: "paragraph", bulletList: true }],
      [positions.after! + 2, { size: "12pt", paragraphStyle: "paragraph" }],
    ];
    const lookups = vi.spyOn(editor.view, "domAtPos");
    for (const [pos, expected] of cases) {
      editor.view.dom.blur();
      editor.commands.setTextSelection(pos);
      lookups.mockClear();
      const unfocused = formatState(editor);
      expect(lookups).toHaveBeenCalled();
      expect(unfocused).toMatchObject(expected);
      editor.view.focus();
      editor.commands.setTextSelection(pos);
      lookups.mockClear();
      expect(editor.view.hasFocus()).toBe(true);
      expect(formatState(editor)).toEqual(unfocused);
      expect(lookups).not.toHaveBeenCalled();
    }
  });

  it("takes a text-less selection's character format from its blocks", () => {
    show([para({ fontSize: "14pt" }), para({ fontSize: "14pt" })]);
    editor.commands.setTextSelection({ from: 1, to: 3 });
    expect(formatState(editor)).toMatchObject({ size: "14pt", paragraphStyle: "paragraph" });
  });

  it("sets the list flags only when every counted block lies innermost in that list", () => {
    const item = (text: string, nested?: JSONContent): JSONContent => ({ type: "listItem", content: [para({}, run(text)), ...(nested ? [nested] : [])] });
    show([
      { type: "bulletList", content: [item("one", { type: "orderedList", content: [item("inner")] }), item("two")] },
      para({}, run("after")),
    ]);
    const positions: Record<string, number> = {};
    editor.state.doc.descendants((node, pos) => {
      if (node.isText) positions[node.text!] = pos;
    });
    const at = (from: string, to: string) => ({ from: positions[from]! + 1, to: positions[to]! + 2 });
    const flags = (range: { from: number; to: number }) => {
      editor.commands.setTextSelection(range);
      const { bulletList, orderedList } = formatState(editor);
      return { bulletList, orderedList };
    };
    expect(flags(at("one", "one"))).toEqual({ bulletList: true, orderedList: false });
    expect(flags(at("inner", "inner"))).toEqual({ bulletList: false, orderedList: true });
    expect(flags(at("one", "two"))).toEqual({ bulletList: false, orderedList: false });
    expect(flags(at("two", "after"))).toEqual({ bulletList: false, orderedList: false });
    editor.commands.setTextSelection(positions.two! + 1);
    expect(formatState(editor).bulletList).toBe(true);
  });
});

describe("showSelectValue", () => {
  function sizeSelect(): HTMLSelectElement {
    const select = document.createElement("select");
    for (const [value, label] of [["", ""], ["12pt", "12"], ["14pt", "14"]]) {
      const option = document.createElement("option");
      option.value = value!;
      option.textContent = label!;
      select.append(option);
    }
    document.body.append(select);
    return select;
  }

  it("shows a value it lacks as a temporary option that the next refresh drops", () => {
    const select = sizeSelect();
    showSelectValue(select, "13pt", "13");
    expect(select.value).toBe("13pt");
    const extra = select.querySelector<HTMLOptionElement>("option[data-current-format]")!;
    expect(extra.textContent).toBe("13");
    expect(extra.dataset.currentFormat).toBe("true");
    showSelectValue(select, "14pt", "14");
    expect(select.value).toBe("14pt");
    expect(select.querySelector("option[data-current-format]")).toBeNull();
    expect(select.options).toHaveLength(3);
  });

  it("shows blank for an empty value and labels with the value by default", () => {
    const select = sizeSelect();
    showSelectValue(select, "");
    expect(select.value).toBe("");
    expect(select.selectedIndex).toBe(0);
    showSelectValue(select, "9pt");
    expect(select.querySelector("option[data-current-format]")!.textContent).toBe("9pt");
  });

  it("leaves a select that has the focus alone", () => {
    const select = sizeSelect();
    select.value = "12pt";
    select.focus();
    showSelectValue(select, "13pt", "13");
    expect(select.value).toBe("12pt");
    expect(select.options).toHaveLength(3);
  });
});
