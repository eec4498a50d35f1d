// @vitest-environment happy-dom
import { Editor, type JSONContent } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { afterEach, describe, expect, it } from "vitest";
import { autoformatExtension, cleanPastedSlice, nodesBetweenNear } from "../../web/src/autoformat/autoformat";
import { autoformatPanel, AUTOFORMAT_NOT_STORED } from "../../web/src/autoformat/autoformatPanel";
import { autoformatApplies, type AutoformatScope } from "../../web/src/autoformat/autoformatWiring";
import { DEFAULT_AUTOFORMAT, loadAutoformatSettings, normalizeAutoformatSettings, type AutoformatSettings } from "../../web/src/autoformat/autoformatSettings";
import { formatSelectionTransaction } from "../../web/src/autoformat/formatSelection";
import { editorExtensions } from "../../web/src/editor/extensions";
import { MemoryStorage } from "./memoryStorage";

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
  document.body.replaceChildren();
});

const MANUSCRIPT = { fontFamily: "Times New Roman", fontSize: "12pt", lineHeight: "2", textIndent: "36pt", textAlign: "left", paragraphSpacing: "0pt" };

function make(content: JSONContent, settings: Partial<AutoformatSettings> = {}, canApply = () => true): Editor {
  const current = { ...DEFAULT_AUTOFORMAT, ...settings };
  editor = new Editor({
    element: document.body.appendChild(document.createElement("div")),
    extensions: editorExtensions({ autoformat: autoformatExtension({ getSettings: () => current, canApply }) }),
    content,
  });
  return editor;
}
const para = (text: string, attrs: Record<string, unknown> = {}, marks?: JSONContent["marks"]): JSONContent => ({
  type: "paragraph",
  attrs,
  content: text ? [{ type: "text", text, ...(marks ? { marks } : {}) }] : [],
});
const layout = (node: JSONContent | undefined) => {
  const { fontFamily, fontSize, lineHeight, textIndent, textAlign, paragraphSpacing } = node?.attrs ?? {};
  return { fontFamily, fontSize, lineHeight, textIndent, textAlign, paragraphSpacing };
};

describe("autoformat settings", () => {
  it("normalises field by field", () => {
    expect(normalizeAutoformatSettings({ fontSize: 40, lineHeight: 1.75, alignment: "middle", indent: "1", fontFamily: "Arial", paragraphSpacing: 6, enabled: false })).toEqual({
      enabled: false,
      fontFamily: "Arial",
      fontSize: 12,
      lineHeight: 2,
      indent: 1,
      alignment: "left",
      paragraphSpacing: 6,
    });
    expect(normalizeAutoformatSettings([1])).toEqual(DEFAULT_AUTOFORMAT);
    expect(normalizeAutoformatSettings({ fontSize: "12", lineHeight: "1.15", indent: Infinity })).toMatchObject({ fontSize: 12, lineHeight: 1.15, indent: 0.5 });
    const storage = new MemoryStorage();
    storage.setItem("quenfall-autoformat", "{not json");
    expect(loadAutoformatSettings(storage)).toEqual(DEFAULT_AUTOFORMAT);
  });
});

describe("which editor of a window autoformat formats", () => {
  const editors: Editor[] = [];
  afterEach(() => editors.splice(0).forEach((made) => made.destroy()));

  // The chapter editor and the RTF reference editor of one window, on one extension whose
  // scope the window decides, as the shell wires them.
  const windowEditors = (scope: AutoformatScope) => {
    let main: Editor | null = null;
    const extension = autoformatExtension({
      getSettings: () => DEFAULT_AUTOFORMAT,
      canApply: (target) => autoformatApplies(scope, target === undefined ? undefined : target === main ? "main" : "reference"),
    });
    const made = () => {
      const next = new Editor({
        element: document.body.appendChild(document.createElement("div")),
        extensions: editorExtensions({ autoformat: extension }),
        content: { type: "doc", content: [para("Old", { fontFamily: "Georgia" })] },
      });
      editors.push(next);
      return next;
    };
    main = made();
    return { main, reference: made() };
  };
  // Whether a paragraph added at the end of `target` took the manuscript layout.
  const formats = (target: Editor): boolean => {
    target.commands.setTextSelection(target.state.doc.content.size - 1);
    target.commands.splitBlock();
    target.commands.insertContent("New");
    return layout(target.getJSON().content!.at(-1)).fontFamily === MANUSCRIPT.fontFamily;
  };

  it.each([
    ["an RTF reference shown over the chapter", { reference: { rtf: true } }, false, true],
    ["a plain reference shown over the chapter", { reference: { rtf: false } }, false, false],
    ["the chapter shown", {}, true, false],
    ["the chapter still loading", { loading: true }, false, false],
    ["a document operation running over an RTF reference", { busy: true, reference: { rtf: true } }, false, false],
  ])("with %s (%j): the chapter editor formats %s, the reference editor %s", (_name, given, main, reference) => {
    const scope: AutoformatScope = { busy: false, loading: false, chapterShown: true, reference: null, ...given };
    const made = windowEditors(scope);
    expect([formats(made.main), formats(made.reference)]).toEqual([main, reference]);
    // Format selection asks for the editor shown now.
    expect(autoformatApplies(scope)).toBe(scope.reference ? scope.reference.rtf && !scope.busy : main);
  });
});

describe("autoformat of new content", () => {
  it("gives a paragraph made with Enter the whole layout and leaves the one above alone", () => {
    const e = make({ type: "doc", content: [para("Old text", { fontFamily: "Georgia" })] });
    e.commands.setTextSelection(e.state.doc.content.size - 1);
    e.commands.splitBlock();
    e.commands.insertContent("New");
    const [above, below] = e.getJSON().content!;
    expect(layout(above)).toMatchObject({ fontFamily: "Georgia", lineHeight: null, textIndent: null });
    expect(layout(below)).toEqual(MANUSCRIPT);
    expect(below!.content![0]!.marks).toEqual([{ type: "textStyle", attrs: expect.objectContaining({ fontFamily: "Times New Roman", fontSize: "12pt" }) }]);
  });

  it("gives typed characters the font and size but keeps an existing paragraph's layout; undo runs nothing", () => {
    const e = make({ type: "doc", content: [para("Georgia", { fontFamily: "Georgia", textAlign: "right" })] });
    e.commands.setTextSelection(3);
    e.commands.insertContent("xy");
    const json = e.getJSON().content![0]!;
    expect(json.attrs).toMatchObject({ fontFamily: "Georgia", textAlign: "right" });
    const typed = json.content!.find((n) => (n as { text?: string }).text === "xy");
    expect(typed?.marks?.[0]?.attrs).toMatchObject({ fontFamily: "Times New Roman", fontSize: "12pt" });
    e.commands.undo();
    expect(e.getJSON().content![0]).toEqual(para("Georgia", { ...e.getJSON().content![0]!.attrs }));
    expect(e.getText()).toBe("Georgia");
  });

  it("keeps the toolbar's alignment: an attribute-only change is no new content", () => {
    const e = make({ type: "doc", content: [para("", {})] });
    e.commands.insertContent("Title");
    e.commands.setTextAlign("center");
    expect(e.getJSON().content![0]!.attrs!.textAlign).toBe("center");
    e.commands.setTextSelection(3);
    e.commands.insertContent("x");
    expect(e.getJSON().content![0]!.attrs!.textAlign).toBe("center");
  });

  it("leaves lists, quotes, loaded content and disabled settings alone", () => {
    const e = make({ type: "doc", content: [{ type: "bulletList", content: [{ type: "listItem", content: [para("item")] }] }, para("after", { fontFamily: "Arial" })] });
    e.commands.setTextSelection(5);
    e.commands.insertContent("zz");
    expect(e.getText()).toContain("zz");
    expect(JSON.stringify(e.getJSON())).not.toContain("Times New Roman");
    e.commands.setContent({ type: "doc", content: [para("loaded")] }, { emitUpdate: false });
    expect(JSON.stringify(e.getJSON())).not.toContain("Times New Roman");
    editor!.destroy();
    const off = make({ type: "doc", content: [para("")] }, { enabled: false });
    off.commands.insertContent("x");
    expect(JSON.stringify(off.getJSON())).not.toContain("Times New Roman");
  });

  it("strips a new heading's layout and sizes", () => {
    const e = make({ type: "doc", content: [para("x")] });
    e.commands.setTextSelection(e.state.doc.content.size - 1);
    e.commands.splitBlock();
    e.commands.insertContent({ type: "heading", attrs: { level: 2, fontSize: "30pt", lineHeight: "3" }, content: [{ type: "text", text: "H", marks: [{ type: "textStyle", attrs: { fontSize: "30pt" } }] }] });
    const heading = e.getJSON().content!.find((n) => n.type === "heading")!;
    expect(heading.attrs).toMatchObject({ fontSize: null, lineHeight: null });
    expect(JSON.stringify(heading)).not.toContain("30pt");
  });
});

describe("the search for new content around the caret", () => {
  // Every node the document's own search visits, with its place, parent and index; `skip`
  // names a node type whose inside is left out, as autoformat leaves an untouched node's.
  const visits = (search: (visit: (node: PmNode, pos: number, parent: PmNode | null, index: number) => boolean | void) => void, skip?: string) => {
    const seen: string[] = [];
    search((node, pos, parent, index) => {
      seen.push(`${node.type.name}@${pos} in ${parent?.type.name ?? "none"}#${index}`);
      return node.type.name !== skip;
    });
    return seen;
  };
  it.each<[string, number, number, number, string?]>([
    ["a letter inside the caret's paragraph", 9, 10, 10],
    ["a letter at the start of the caret's paragraph", 8, 9, 9],
    ["the caret's whole paragraph", 7, 14, 9],
    ["a range ending where the next run starts", 8, 11, 9],
    ["a range starting where a run ends", 11, 13, 12],
    ["a range inside a list item", 24, 26, 25],
    ["a range inside a list, its items left out", 24, 26, 25, "listItem"],
    ["a range across two paragraphs", 3, 10, 10],
    ["a range in another paragraph than the caret's", 2, 4, 10],
    ["a range ending past the caret's paragraph", 9, 16, 10],
    ["the caret between two blocks", 2, 4, 7],
    ["the caret at the end of the document", 9, 10, 34],
  ])("visits what the document's own search visits: %s", (_name, from, to, caret, skip) => {
    const shown = make({
      type: "doc",
      content: [
        para("Alpha"),
        { type: "paragraph", content: [{ type: "text", text: "Bra", marks: [{ type: "bold" }] }, { type: "text", text: "vo" }] },
        { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Head" }] },
        { type: "bulletList", content: [{ type: "listItem", content: [para("One"), para("Two")] }] },
      ],
    });
    const { doc } = shown.state;
    const near = doc.resolve(caret);
    expect(visits((visit) => nodesBetweenNear(doc, from, to, near, visit), skip)).toEqual(visits((visit) => doc.nodesBetween(from, to, visit), skip));
  });
});

describe("autoformat of block style changes", () => {
  const sized = [{ type: "textStyle", attrs: { fontFamily: "Times New Roman", fontSize: "12pt" } }];
  const heading = (level: number, attrs: Record<string, unknown> = {}): JSONContent => ({
    type: "heading",
    attrs: { level, ...attrs },
    content: [{ type: "text", text: "Words", marks: sized }],
  });
  const HEADING_LAYOUT = { fontSize: null, lineHeight: null, textIndent: null, paragraphSpacing: null };

  it.each([
    ["a body paragraph becomes a heading", para("Words", MANUSCRIPT, sized), (e: Editor) => e.commands.setHeading({ level: 1 }), "heading", HEADING_LAYOUT],
    ["a heading changes its level", heading(1, { ...MANUSCRIPT, textAlign: "center" }), (e: Editor) => e.commands.setHeading({ level: 3 }), "heading", { ...HEADING_LAYOUT, textAlign: "center" }],
    ["a heading becomes a paragraph", heading(2), (e: Editor) => e.commands.setParagraph(), "paragraph", MANUSCRIPT],
  ])("%s: the block is new content", (_name, block, change, type, expected) => {
    const e = make({ type: "doc", content: [block, para("After", { fontFamily: "Georgia" })] });
    const before = e.getJSON().content![0];
    e.commands.setTextSelection(3);
    change(e);
    const [first, after] = e.getJSON().content!;
    expect(first!.type).toBe(type);
    expect(first!.attrs).toMatchObject(expected);
    const marks = JSON.stringify(first!.content);
    if (type === "heading") expect(marks).not.toContain("12pt");
    else expect(first!.content![0]!.marks![0]!.attrs).toMatchObject({ fontFamily: "Times New Roman", fontSize: "12pt" });
    // The block beside it is not touched.
    expect(layout(after)).toMatchObject({ fontFamily: "Georgia", fontSize: null });
    // Undo takes back the style change and the formatting together.
    e.commands.undo();
    expect(e.getJSON().content![0]).toEqual(before);
  });

  it("leaves a heading's level alone when only its alignment changes", () => {
    const e = make({ type: "doc", content: [heading(2, { fontSize: "30pt" })] });
    e.commands.setTextSelection(3);
    e.commands.setTextAlign("right");
    expect(e.getJSON().content![0]!.attrs).toMatchObject({ level: 2, fontSize: "30pt", textAlign: "right" });
  });
});

describe("pasted content", () => {
  it("loses colours, highlights, heading sizes and style values outside the grammar", () => {
    const e = make({ type: "doc", content: [para("")] });
    const source = new Editor({ extensions: editorExtensions(), content: { type: "doc", content: [
        para("red", { fontFamily: "x;url(y)" }, [{ type: "textStyle", attrs: { color: "#ff0000", backgroundColor: "#ffff00", fontSize: "14pt", fontFamily: "url(evil)" } }]),
        { type: "heading", attrs: { level: 1, fontSize: "40pt" }, content: [{ type: "text", text: "H", marks: [{ type: "textStyle", attrs: { fontSize: "40pt" } }] }] },
      ] } });
    const slice = source.state.doc.slice(0, source.state.doc.content.size);
    source.destroy();
    const cleaned = cleanPastedSlice(slice, e.schema, true).toJSON() as { content: JSONContent[] };
    expect(cleaned.content[0]!.attrs!.fontFamily).toBeNull();
    expect(cleaned.content[0]!.content![0]!.marks![0]!.attrs).toMatchObject({ color: null, backgroundColor: null, fontSize: "14pt", fontFamily: null });
    expect(cleaned.content[1]!.attrs!.fontSize).toBeNull();
    expect(cleaned.content[1]!.content![0]!.marks![0]!.attrs!.fontSize).toBeNull();
    const kept = cleanPastedSlice(slice, e.schema, false).toJSON() as { content: JSONContent[] };
    expect(kept.content[0]!.content![0]!.marks![0]!.attrs).toMatchObject({ color: "#ff0000", fontFamily: null });
  });
});

describe("format selection", () => {
  it("sets layout over part of a paragraph, the font too over the whole; a heading keeps no size", () => {
    const e = make({ type: "doc", content: [para("abcdef", { fontFamily: "Arial" }), { type: "heading", attrs: { level: 1, fontSize: "20pt" }, content: [{ type: "text", text: "Head" }] }] }, {}, () => false);
    const half = formatSelectionTransaction(e.state, 2, 4, DEFAULT_AUTOFORMAT)!;
    expect(half.getMeta("quenfall-autoformat")).toBe(true);
    e.view.dispatch(half);
    expect(layout(e.getJSON().content![0])).toEqual({ ...MANUSCRIPT, fontFamily: "Arial", fontSize: null });
    const all = formatSelectionTransaction(e.state, 0, e.state.doc.content.size, DEFAULT_AUTOFORMAT)!;
    e.view.dispatch(all);
    const [p, h] = e.getJSON().content!;
    expect(layout(p)).toEqual(MANUSCRIPT);
    expect(h!.attrs!.fontSize).toBeNull();
    expect(h!.content![0]!.marks![0]!.attrs).toMatchObject({ fontFamily: "Times New Roman", fontSize: null });
    expect(formatSelectionTransaction(e.state, 0, e.state.doc.content.size, DEFAULT_AUTOFORMAT)).toBeNull();
  });
});

describe("settings section", () => {
  it("shows and saves the settings, toggles from the toolbar, and reports full storage", () => {
    const dialog = document.body.appendChild(document.createElement("div"));
    const done = dialog.appendChild(document.createElement("button"));
    done.id = "settings-done";
    const toggle = document.body.appendChild(document.createElement("button"));
    let settings = { ...DEFAULT_AUTOFORMAT };
    let storeWorks = true;
    const notices: string[] = [];
    autoformatPanel({ getSettings: () => settings, setSettings: (next) => ((settings = next), storeWorks), notice: (text) => notices.push(text), dialog, toggle });
    expect(dialog.firstElementChild?.className).toBe("autoformat-settings");
    expect([toggle.textContent, toggle.getAttribute("aria-pressed")]).toEqual(["Autoformat on", "true"]);
    toggle.click();
    expect(settings.enabled).toBe(false);
    expect(toggle.textContent).toBe("Autoformat off");
    (document.getElementById("autoformat-size") as HTMLInputElement).value = "16";
    (document.getElementById("autoformat-alignment") as HTMLSelectElement).value = "justify";
    storeWorks = false;
    document.getElementById("autoformat-form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    expect(settings).toMatchObject({ enabled: false, fontSize: 16, alignment: "justify" });
    expect(notices).toEqual([AUTOFORMAT_NOT_STORED]);
    expect(document.getElementById("autoformat-status")!.textContent).toBe("");
    storeWorks = true;
    document.getElementById("autoformat-reset")!.click();
    expect(settings).toEqual({ ...DEFAULT_AUTOFORMAT, enabled: false });
    expect(document.getElementById("autoformat-status")!.textContent).toBe("Saved");
  });
});

describe("format selection's context menu", () => {
  it("opens on a qualifying selection, formats the captured one, and drops a stale capture", async () => {
    const { formatSelection } = await import("../../web/src/autoformat/formatSelection");
    const e = make({ type: "doc", content: [para("abcdef")] }, {}, () => true);
    const button = document.body.appendChild(document.createElement("button"));
    const notices: string[] = [];
    const selection = formatSelection({ button, getEditor: () => e, getSettings: () => DEFAULT_AUTOFORMAT, canApply: () => true, notice: (t) => notices.push(t) });
    selection.bind(e);
    selection.update();
    const menu = document.getElementById("editor-format-menu")!;
    const rightClick = () => e.view.dom.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    rightClick();
    expect(menu.hidden).toBe(true);
    expect(button.disabled).toBe(true);
    e.commands.setTextSelection({ from: 2, to: 4 });
    expect(button.disabled).toBe(false);
    rightClick();
    expect(menu.hidden).toBe(false);
    expect([menu.style.left, menu.style.top]).toEqual(["8px", "8px"]);
    // Typing elsewhere changes the document: the capture is dropped unformatted.
    e.commands.insertContentAt(1, "z");
    expect(menu.hidden).toBe(true);
    e.commands.setTextSelection({ from: 1, to: 8 });
    rightClick();
    menu.querySelector("button")!.click();
    expect(notices).toEqual(["Selection formatted. Paragraph layout applies to the selected paragraphs. Undo is available."]);
    expect(e.getJSON().content![0]!.attrs!.fontFamily).toBe("Times New Roman");
  });
});
