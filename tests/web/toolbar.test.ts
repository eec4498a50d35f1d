// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Editor } from "@tiptap/core";
import { createMainEditor, setEditorEditable, showDocument } from "../../web/src/editor/mainEditor";
import { formatToolbar, type FormatToolbar } from "../../web/src/main/toolbar";
import { workspaceMarkup } from "../../web/src/main/layout";

let editor: Editor;
let toolbar: FormatToolbar;
let addTag: ReturnType<typeof vi.fn<() => void>>;
const $ = <T extends HTMLElement = HTMLElement>(id: string): T => document.getElementById(id) as T;

beforeEach(() => {
  document.body.innerHTML = workspaceMarkup;
  addTag = vi.fn<() => void>();
  editor = createMainEditor($("editor"), { onRefresh: () => toolbar?.refresh() });
  toolbar = formatToolbar(document.querySelector<HTMLElement>('[role="toolbar"]')!, { getEditor: () => editor, addTag });
  showDocument(editor, { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Hello there" }] }, { type: "paragraph", content: [{ type: "text", text: "Second" }] }] });
  setEditorEditable(editor, true);
});
afterEach(() => {
  editor.destroy();
  document.body.replaceChildren();
});

const choose = (id: string, value: string): void => {
  const select = $<HTMLSelectElement>(id);
  select.value = value;
  select.dispatchEvent(new Event("change"));
};
const pressed = (id: string): string | null => $(id).getAttribute("aria-pressed");

describe("the formatting toolbar", () => {
  it("draws every control with its text, tooltip and label", () => {
    const rows = Array.from(document.querySelector('[role="toolbar"]')!.querySelectorAll("button, select"), (el) => [
      el.id,
      el.tagName === "SELECT" ? Array.from((el as HTMLSelectElement).options, (o) => `${o.value}=${o.textContent}`).join("|") : el.textContent,
      el.getAttribute("title"),
      el.getAttribute("aria-label"),
    ]);
    expect(rows).toEqual([
      ["block-style", "=|paragraph=Body text|1=Heading 1|2=Heading 2|3=Heading 3", null, "Paragraph style"],
      ["font", "=|Georgia=Georgia|Cambria=Cambria|Arial=Arial|Times New Roman=Times New Roman", null, "Font family"],
      ["font-size", "=|12pt=12|14pt=14|16pt=16|18pt=18|20pt=20|24pt=24", null, "Font size"],
      ["bold", "B", "Bold (Ctrl+B)", "Bold"],
      ["italic", "I", "Italic (Ctrl+I)", "Italic"],
      ["underline", "U", "Underline (Ctrl+U)", "Underline"],
      ["align-left", "", "Align left", "Align left"],
      ["align-center", "", "Align center", "Align center"],
      ["align-right", "", "Align right", "Align right"],
      ["align-justify", "", "Justify", "Justify"],
      ["bullet-list", "", "Bullet list", "Bullet list"],
      ["ordered-list", "1.", "Numbered list", "Numbered list"],
      ["spacing", "=|1.7=1.7 lines|1=Single|1.5=1.5 lines|2=Double", null, "Line spacing"],
      ["indent", "", "First line indent", "Toggle first line indent"],
      ["autoformat-toggle", "Autoformat on", "Autoformat new and pasted manuscript text", "Toggle manuscript autoformatting"],
      ["apply-selection-format", "Format selection", "Apply the configured manuscript format to selected text and paragraphs", "Apply formatting to selection"],
      ["add-tag", "⚑ Add tag", "Add a writing tag (Ctrl+Alt+T)", null],
      ["undo", "↶", "Undo", "Undo"],
      ["redo", "↷", "Redo", "Redo"],
    ]);
    expect($<HTMLOptionElement>("block-style").querySelector("option")!.disabled).toBe(true);
    expect(pressed("autoformat-toggle")).toBe("false");
    expect($<HTMLButtonElement>("apply-selection-format").disabled).toBe(true);
  });

  it("runs mark, alignment and list commands and shows them as pressed", () => {
    editor.commands.setTextSelection({ from: 1, to: 6 });
    $("bold").click();
    expect(editor.isActive("bold")).toBe(true);
    expect(pressed("bold")).toBe("true");
    expect($("bold").classList.contains("active")).toBe(true);
    $("align-center").click();
    expect(editor.getJSON().content![0]!.attrs!.textAlign).toBe("center");
    expect(pressed("align-center")).toBe("true");
    expect(pressed("align-left")).toBe("false");
    $("bullet-list").click();
    expect(editor.getJSON().content![0]!.type).toBe("bulletList");
    expect(pressed("bullet-list")).toBe("true");
    $("undo").click();
    expect(editor.getJSON().content![0]!.type).toBe("paragraph");
    expect(pressed("bullet-list")).toBe("false");
    $("redo").click();
    expect(editor.getJSON().content![0]!.type).toBe("bulletList");
  });

  it("keeps the editor's focus when a button is pressed", () => {
    const down = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    $("bold").dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
  });

  it("sets styles, fonts, sizes and spacing from the selects, and ignores the blank entry", () => {
    editor.commands.setTextSelection({ from: 1, to: 6 });
    choose("block-style", "2");
    expect(editor.getJSON().content![0]).toMatchObject({ type: "heading", attrs: { level: 2 } });
    expect($<HTMLSelectElement>("block-style").value).toBe("2");
    choose("font", "Cambria");
    choose("font-size", "14pt");
    expect(editor.getAttributes("textStyle")).toMatchObject({ fontFamily: "Cambria", fontSize: "14pt" });
    expect($<HTMLSelectElement>("font-size").value).toBe("14pt");
    editor.commands.setTextSelection({ from: 1, to: 14 });
    choose("spacing", "1.5");
    const [first, second] = editor.getJSON().content!;
    expect(first!.attrs!.lineHeight).toBe("1.5");
    expect(second!.attrs!.lineHeight).toBe("1.5");
    expect($<HTMLSelectElement>("spacing").value).toBe("1.5");
    const before = JSON.stringify(editor.getJSON());
    choose("font", "");
    expect(JSON.stringify(editor.getJSON())).toBe(before);
  });

  it("toggles the first-line indent between 2em and 0", () => {
    editor.commands.setTextSelection(2);
    $("indent").click();
    expect(editor.getJSON().content![0]!.attrs!.textIndent).toBe("2em");
    expect(pressed("indent")).toBe("true");
    $("indent").click();
    expect(editor.getJSON().content![0]!.attrs!.textIndent).toBe("0");
    expect(pressed("indent")).toBe("false");
  });

  it("shows an unlisted size as a temporary entry and the add-tag button asks for a tag", () => {
    editor.chain().setTextSelection({ from: 1, to: 6 }).setFontSize("13pt").run();
    const size = $<HTMLSelectElement>("font-size");
    expect(size.value).toBe("13pt");
    expect(size.selectedOptions[0]!.textContent).toBe("13");
    editor.commands.setTextSelection(9);
    expect(size.querySelector("[data-current-format]")).toBeNull();
    $("add-tag").click();
    expect(addTag).toHaveBeenCalledTimes(1);
  });

  it("changes nothing on the page while typing keeps the shown format, and follows a change", () => {
    // An unlisted font and size, bold on: every kind of control shows something of its own.
    editor.chain().setTextSelection(12).setFontFamily("Liberation Serif").setFontSize("13pt").toggleBold().run();
    const watch = new MutationObserver(() => {});
    const changes = (): string[] => watch.takeRecords().map((record) => `${record.type} ${(record.target as Element).id || record.target.nodeName}`);
    watch.observe(document.querySelector('[role="toolbar"]')!, { subtree: true, childList: true, attributes: true, characterData: true });
    for (const letter of "Typed") editor.commands.insertContent(letter);
    toolbar.refresh();
    expect(changes()).toEqual([]);
    expect([$<HTMLSelectElement>("font").value, $<HTMLSelectElement>("font-size").value, pressed("bold")]).toEqual(["Liberation Serif", "13pt", "true"]);
    editor.commands.toggleBold();
    toolbar.refresh();
    expect(pressed("bold")).toBe("false");
    expect(changes()).toContain("attributes bold");
    watch.disconnect();
  });
});
