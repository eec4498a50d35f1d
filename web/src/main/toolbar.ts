// The formatting toolbar: its controls run one command on the active editor and show the
// format of that editor's selection.
import type { ChainedCommands, Editor } from "@tiptap/core";
import { formatState, showSelectValue } from "../editor/formatState";

/** What the shell hands to the toolbar. */
export interface ToolbarOptions {
  /** The active editor (the rich reference editor while an RTF reference is shown, else the main editor). */
  getEditor: () => Editor | null;
  /** Inserts a writing tag at the selection (the tag popup's insert). */
  addTag: () => void;
}

/** The toolbar's operations. */
export interface FormatToolbar {
  /** Shows the active editor's selection format on every control. */
  refresh(): void;
}

type Choice = readonly [value: string, label: string];

const SVG = "http://www.w3.org/2000/svg";

/** A small line icon; `lines` are [x1, x2, y] segments in a 16 × 16 box. */
function lineIcon(
  lines: ReadonlyArray<readonly [number, number, number]>,
  dots: ReadonlyArray<readonly [number, number]> = [],
  shape?: string,
): SVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("width", "16");
  svg.setAttribute("height", "16");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", "toolbar-icon");
  for (const [x1, x2, y] of lines) {
    const line = document.createElementNS(SVG, "line");
    line.setAttribute("x1", String(x1));
    line.setAttribute("x2", String(x2));
    line.setAttribute("y1", String(y));
    line.setAttribute("y2", String(y));
    svg.append(line);
  }
  for (const [cx, cy] of dots) {
    const dot = document.createElementNS(SVG, "circle");
    dot.setAttribute("cx", String(cx));
    dot.setAttribute("cy", String(cy));
    dot.setAttribute("r", "1.3");
    svg.append(dot);
  }
  if (shape) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", shape);
    svg.append(path);
  }
  return svg;
}

const ICONS = {
  left: () => lineIcon([[2, 14, 3], [2, 10, 6.5], [2, 14, 10], [2, 10, 13.5]]),
  center: () => lineIcon([[2, 14, 3], [4, 12, 6.5], [2, 14, 10], [4, 12, 13.5]]),
  right: () => lineIcon([[2, 14, 3], [6, 14, 6.5], [2, 14, 10], [6, 14, 13.5]]),
  justify: () => lineIcon([[2, 14, 3], [2, 14, 6.5], [2, 14, 10], [2, 14, 13.5]]),
  bullet: () => lineIcon([[6, 14, 4], [6, 14, 8], [6, 14, 12]], [[2.5, 4], [2.5, 8], [2.5, 12]]),
  // Lines whose first one starts further in, after a small arrow.
  indent: () => lineIcon([[8, 14, 3], [2, 14, 7], [2, 14, 10.5], [2, 14, 14]], [], "M2 1 L5.5 3 L2 5 Z"),
};

function select(id: string, label: string, choices: readonly Choice[], blankDisabled = false): HTMLSelectElement {
  const element = document.createElement("select");
  element.id = id;
  element.setAttribute("aria-label", label);
  const blank = document.createElement("option");
  blank.value = "";
  blank.disabled = blankDisabled;
  element.append(blank);
  for (const [value, text] of choices) {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = text;
    element.append(option);
  }
  return element;
}

function button(id: string, content: string | SVGElement, label: string, tooltip: string | null): HTMLButtonElement {
  const element = document.createElement("button");
  element.type = "button";
  element.id = id;
  element.className = "toolbar-button";
  element.append(content);
  if (label) element.setAttribute("aria-label", label);
  if (tooltip) element.title = tooltip;
  return element;
}

function separator(): HTMLElement {
  const element = document.createElement("span");
  element.className = "toolbar-separator";
  element.setAttribute("aria-hidden", "true");
  return element;
}

/** Builds the formatting controls into the toolbar element and wires them to the active editor. */
export function formatToolbar(toolbar: HTMLElement, options: ToolbarOptions): FormatToolbar {
  const blockStyle = select("block-style", "Paragraph style", [
    ["paragraph", "Body text"],
    ["1", "Heading 1"],
    ["2", "Heading 2"],
    ["3", "Heading 3"],
  ], true);
  const font = select("font", "Font family", [
    ["Georgia", "Georgia"],
    ["Cambria", "Cambria"],
    ["Arial", "Arial"],
    ["Times New Roman", "Times New Roman"],
  ]);
  const fontSize = select("font-size", "Font size", [12, 14, 16, 18, 20, 24].map((n) => [`${n}pt`, String(n)] as const));
  const spacing = select("spacing", "Line spacing", [
    ["1.7", "1.7 lines"],
    ["1", "Single"],
    ["1.5", "1.5 lines"],
    ["2", "Double"],
  ]);

  const bold = button("bold", "B", "Bold", "Bold (Ctrl+B)");
  const italic = button("italic", "I", "Italic", "Italic (Ctrl+I)");
  const underline = button("underline", "U", "Underline", "Underline (Ctrl+U)");
  const alignButtons = (["left", "center", "right", "justify"] as const).map((alignment) => {
    const label = alignment === "justify" ? "Justify" : `Align ${alignment}`;
    const element = button(`align-${alignment}`, ICONS[alignment](), label, label);
    element.dataset.align = alignment;
    return element;
  });
  const bulletList = button("bullet-list", ICONS.bullet(), "Bullet list", "Bullet list");
  const orderedList = button("ordered-list", "1.", "Numbered list", "Numbered list");
  const indent = button("indent", ICONS.indent(), "Toggle first line indent", "First line indent");
  const autoformatToggle = button(
    "autoformat-toggle",
    "Autoformat on",
    "Toggle manuscript autoformatting",
    "Autoformat new and pasted manuscript text",
  );
  autoformatToggle.setAttribute("aria-pressed", "false");
  const applyFormat = button(
    "apply-selection-format",
    "Format selection",
    "Apply formatting to selection",
    "Apply the configured manuscript format to selected text and paragraphs",
  );
  applyFormat.disabled = true;
  const addTag = button("add-tag", "⚑ Add tag", "", "Add a writing tag (Ctrl+Alt+T)");
  const undo = button("undo", "↶", "Undo", "Undo");
  const redo = button("redo", "↷", "Redo", "Redo");
  for (const quiet of [autoformatToggle, applyFormat, addTag]) quiet.classList.add("toolbar-text-button");

  toolbar.append(
    blockStyle,
    font,
    fontSize,
    separator(),
    bold,
    italic,
    underline,
    separator(),
    ...alignButtons,
    separator(),
    bulletList,
    orderedList,
    spacing,
    indent,
    separator(),
    autoformatToggle,
    applyFormat,
    addTag,
    separator(),
    undo,
    redo,
  );

  const toggles: Array<[HTMLButtonElement, (editor: Editor) => boolean]> = [
    [bold, (e) => e.isActive("bold")],
    [italic, (e) => e.isActive("italic")],
    [underline, (e) => e.isActive("underline")],
  ];

  const refresh = (): void => {
    const editor = options.getEditor();
    const state = editor ? formatState(editor) : null;
    // Only a state that changed is written: a write restyles the control and repaints it
    // beside the text, on every key.
    const mark = (element: HTMLButtonElement, on: boolean): void => {
      const pressed = on ? "true" : "false";
      if (element.getAttribute("aria-pressed") === pressed) return;
      element.classList.toggle("active", on);
      element.setAttribute("aria-pressed", pressed);
    };
    for (const [element, isOn] of toggles) mark(element, editor ? isOn(editor) : false);
    for (const element of alignButtons) mark(element, state?.alignment === element.dataset.align);
    mark(bulletList, state?.bulletList ?? false);
    mark(orderedList, state?.orderedList ?? false);
    mark(indent, state ? state.indent !== "" && state.indent !== "0" : false);
    showSelectValue(blockStyle, state?.paragraphStyle ?? "");
    showSelectValue(font, state?.family ?? "");
    const size = state?.size ?? "";
    showSelectValue(fontSize, size, size.replace(/pt$/, ""));
    const lines = state?.spacing ?? "";
    showSelectValue(spacing, lines, `${lines} lines`);
  };

  /** Runs one command on the active editor, focused first, then shows the new format. */
  const run = (command: (chain: ChainedCommands, editor: Editor) => ChainedCommands): void => {
    const editor = options.getEditor();
    if (!editor) return;
    command(editor.chain().focus(), editor).run();
    refresh();
  };

  // These buttons keep the editor's focus and selection when pressed.
  for (const element of [bold, italic, underline, ...alignButtons, bulletList, orderedList, indent, addTag, undo, redo]) {
    element.addEventListener("mousedown", (event) => event.preventDefault());
  }

  bold.addEventListener("click", () => run((c) => c.toggleBold()));
  italic.addEventListener("click", () => run((c) => c.toggleItalic()));
  underline.addEventListener("click", () => run((c) => c.toggleUnderline()));
  for (const element of alignButtons) {
    element.addEventListener("click", () => run((c) => c.setTextAlign(element.dataset.align ?? "left")));
  }
  bulletList.addEventListener("click", () => run((c) => c.toggleBulletList()));
  orderedList.addEventListener("click", () => run((c) => c.toggleOrderedList()));
  indent.addEventListener("click", () => {
    const editor = options.getEditor();
    if (!editor) return;
    const current = formatState(editor).indent;
    const textIndent = current !== "" && current !== "0" ? "0" : "2em";
    run((c) => c.updateAttributes("paragraph", { textIndent }).updateAttributes("heading", { textIndent }));
  });
  undo.addEventListener("click", () => run((c) => c.undo()));
  redo.addEventListener("click", () => run((c) => c.redo()));
  addTag.addEventListener("click", () => {
    options.addTag();
    refresh();
  });

  blockStyle.addEventListener("change", () => {
    const value = blockStyle.value;
    if (value === "") return;
    if (value === "paragraph") run((c) => c.setParagraph());
    else run((c) => c.setHeading({ level: Number(value) as 1 | 2 | 3 }));
  });
  font.addEventListener("change", () => {
    const value = font.value;
    if (value !== "") run((c) => c.setFontFamily(value));
  });
  fontSize.addEventListener("change", () => {
    const value = fontSize.value;
    if (value !== "") run((c) => c.setFontSize(value));
  });
  spacing.addEventListener("change", () => {
    const lineHeight = spacing.value;
    if (lineHeight !== "") run((c) => c.updateAttributes("paragraph", { lineHeight }).updateAttributes("heading", { lineHeight }));
  });

  refresh();
  return { refresh };
}
