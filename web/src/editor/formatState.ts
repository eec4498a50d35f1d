// What the formatting toolbar shows for the current selection.
import type { Editor } from "@tiptap/core";
import type { Node as PmNode, ResolvedPos } from "@tiptap/pm/model";
import type { EditorView } from "@tiptap/pm/view";
import { drawnCaretNode } from "./caretScroll";

/** The selection's format as the toolbar shows it; an empty text means mixed or unknown. */
export interface FormatState {
  family: string;
  size: string;
  paragraphStyle: string;
  alignment: string;
  spacing: string;
  indent: string;
  bulletList: boolean;
  orderedList: boolean;
}

interface ParagraphEntry {
  paragraphStyle: string;
  alignment: string;
  spacing: string;
  indent: string;
  list: string | null;
}

interface CharacterEntry {
  family: string;
  size: string;
}

type Attrs = Record<string, unknown>;
type Style = Pick<CSSStyleDeclaration, "fontFamily" | "fontSize" | "lineHeight" | "textAlign" | "textIndent"> | null;

const ALIGNMENTS = new Set(["left", "center", "right", "justify"]);
const PLAIN_NUMBER = /^\d+(?:\.\d+)?$/;

/** A number with at most three decimals and no trailing zeros. */
function threeDecimals(value: number): string {
  const text = String(Number(value.toFixed(3)));
  return text === "-0" ? "0" : text;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function styleOf(element: Element | null | undefined): Style {
  if (!element || element.nodeType !== 1) return null;
  const view = element.ownerDocument.defaultView;
  return view ? view.getComputedStyle(element) : null;
}

function paragraphEntry(node: PmNode, list: string | null, style: Style): ParagraphEntry {
  const attrs = node.attrs as Attrs;
  const lineHeightAttr = text(attrs.lineHeight);
  const lineHeight = PLAIN_NUMBER.test(lineHeightAttr)
    ? Number(lineHeightAttr)
    : parseFloat(style?.lineHeight ?? "") / parseFloat(style?.fontSize ?? "");
  let alignment = text(attrs.textAlign) || text(style?.textAlign);
  if (alignment === "start") alignment = "left";
  if (alignment === "end") alignment = "right";
  const indent = parseFloat(style?.textIndent ?? "");
  return {
    paragraphStyle:
      node.type.name === "paragraph" ? "paragraph" : node.type.name === "heading" ? String(attrs.level) : "",
    alignment: ALIGNMENTS.has(alignment) ? alignment : "",
    spacing: Number.isFinite(lineHeight) ? threeDecimals(lineHeight) : "1.7",
    indent: Number.isFinite(indent) && indent !== 0 ? "1" : "0",
    list,
  };
}

function characterEntry(mark: Attrs, block: Attrs, style: Style): CharacterEntry {
  let family = text(mark.fontFamily) || text(block.fontFamily) || text(style?.fontFamily);
  family = (family.split(",")[0] ?? "").trim().replace(/^["']/, "").replace(/["']$/, "");
  const given = text(mark.fontSize) || text(block.fontSize);
  let points: number;
  if (given.endsWith("pt")) points = parseFloat(given);
  else if (given.endsWith("px")) points = parseFloat(given) * 0.75;
  else points = parseFloat(style?.fontSize ?? "") * 0.75;
  return { family, size: Number.isFinite(points) ? `${threeDecimals(points)}pt` : "" };
}

function common<T>(values: T[], same: (a: T, b: T) => boolean = (a, b) => a === b): T | undefined {
  const [first] = values;
  if (first === undefined || values.some((value) => !same(value, first))) return undefined;
  return first;
}

/**
 * The innermost bullet or ordered list around `$pos` at `depth` or above, or null. The
 * caret's own resolved place serves for its block: resolving the block's position afresh
 * walks every top-level block before it.
 */
function innermostList($pos: ResolvedPos, depth = $pos.depth): string | null {
  for (; depth > 0; depth -= 1) {
    const name = $pos.node(depth).type.name;
    if (name === "bulletList" || name === "orderedList") return name;
  }
  return null;
}

/** The element a textblock of this kind is drawn as, or null for kinds not looked up so. */
function blockTag(node: PmNode): string | null {
  if (node.type.name === "paragraph") return "P";
  if (node.type.name === "heading") return `H${String((node.attrs as Attrs).level)}`;
  return null;
}

/**
 * The caret's element and its textblock's element as drawn, read from the focused editor's
 * DOM selection, which ProseMirror keeps on its caret. Its lookups by position instead walk
 * every top-level block before the caret's: milliseconds a frame in a reference of 25,000
 * paragraphs. Null when the DOM selection is not a caret inside a block of the parent's kind.
 */
function drawnCaret(view: EditorView, parent: PmNode): { block: Element; caret: Element } | null {
  const tag = blockTag(parent);
  const node = tag ? drawnCaretNode(view) : null;
  if (!node) return null;
  const caret = node.nodeType === 3 ? node.parentElement : (node as Element);
  const block = caret?.closest("p, h1, h2, h3, h4, h5, h6");
  if (!caret || !block || block.nodeName !== tag || !view.dom.contains(block)) return null;
  // Never a place inside a tag's chip, which is drawn text but no part of the paragraph's.
  if (caret.closest('[contenteditable="false"]') !== block.closest('[contenteditable="false"]')) return null;
  return { block, caret };
}

/** The format of the editor's selection, as the toolbar shows it. */
export function formatState(editor: Editor): FormatState {
  const { state, view } = editor;
  const { selection } = state;
  const paragraphs: ParagraphEntry[] = [];
  const characters: CharacterEntry[] = [];
  const blockStyle = (pos: number): Style => styleOf(view.nodeDOM(pos) as Element | null);

  if (selection.empty) {
    const $from = selection.$from;
    const parent = $from.parent;
    const parentAttrs = parent.attrs as Attrs;
    const drawn = parent.isTextblock && $from.depth > 0 ? drawnCaret(view, parent) : null;
    if (parent.isTextblock && $from.depth > 0) {
      const at = $from.before();
      paragraphs.push(paragraphEntry(parent, innermostList($from, $from.depth - 1), drawn ? styleOf(drawn.block) : blockStyle(at)));
    }
    let element: Element | null;
    if (drawn) element = drawn.caret;
    else {
      const dom = view.domAtPos($from.pos);
      if (dom.node.nodeType === 3) element = dom.node.parentElement;
      else if (dom.node === view.dom) element = (view.dom.childNodes[dom.offset] ?? view.dom.childNodes[dom.offset - 1] ?? null) as Element | null;
      else element = dom.node as Element;
    }
    characters.push(characterEntry(editor.getAttributes("textStyle"), parentAttrs, styleOf(element)));
  } else {
    const { from, to } = selection;
    const counted: Array<{ node: PmNode; style: Style }> = [];
    let sawText = false;
    let current: { node: PmNode; style: Style } | null = null;
    state.doc.nodesBetween(from, to, (node, pos, parent) => {
      if (node.type.name === "writingTag") return false;
      if (node.isTextblock) {
        const start = pos + 1;
        const end = start + node.content.size;
        const covered = node.content.size === 0 || Math.max(from, start) < Math.min(to, end);
        current = { node, style: blockStyle(pos) };
        if (covered) {
          counted.push(current);
          paragraphs.push(paragraphEntry(node, innermostList(state.doc.resolve(pos)), current.style));
        }
        return true;
      }
      if (node.isText) {
        sawText = true;
        const mark = node.marks.find((m) => m.type.name === "textStyle");
        const block: { node: PmNode; style: Style } | null = current;
        const style = block && block.node === parent ? block.style : null;
        characters.push(characterEntry((mark?.attrs ?? {}) as Attrs, (parent?.attrs ?? {}) as Attrs, style));
      }
      return true;
    });
    if (!sawText) {
      for (const block of counted) characters.push(characterEntry({}, block.node.attrs as Attrs, block.style));
    }
  }

  const field = (key: keyof Omit<ParagraphEntry, "list">): string => common(paragraphs.map((p) => p[key])) ?? "";
  const family = common(characters, (a, b) => a.family.toLowerCase() === b.family.toLowerCase());
  const allIn = (list: string): boolean => paragraphs.length > 0 && paragraphs.every((p) => p.list === list);
  return {
    family: family?.family ?? "",
    size: common(characters.map((c) => c.size)) ?? "",
    paragraphStyle: field("paragraphStyle"),
    alignment: field("alignment"),
    spacing: field("spacing"),
    indent: field("indent"),
    bulletList: allIn("bulletList"),
    orderedList: allIn("orderedList"),
  };
}

/** Shows one format field in a toolbar select, adding a temporary option for a value it lacks. */
export function showSelectValue(select: HTMLSelectElement, value: string, label: string = value): void {
  if (select.ownerDocument.activeElement === select) return;
  const listed = Array.from(select.options).some((option) => option.value === value && option.dataset.currentFormat === undefined);
  // The value's own option stays while it is still the one shown: the toolbar is refreshed
  // after every key, and a control rebuilt each time is restyled and repainted each time.
  for (const option of Array.from(select.querySelectorAll<HTMLOptionElement>("option[data-current-format]"))) {
    if (listed || value === "" || option.value !== value || option.textContent !== label) option.remove();
  }
  if (value !== "" && !Array.from(select.options).some((option) => option.value === value)) {
    const option = select.ownerDocument.createElement("option");
    option.value = value;
    option.textContent = label;
    option.dataset.currentFormat = "true";
    select.append(option);
  }
  if (select.value !== value) select.value = value;
}
