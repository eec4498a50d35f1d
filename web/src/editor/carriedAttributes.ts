// The features of word processors' RTF that the editor carries without showing them (see
// rtf/carried.ts): rtfRun on the text style, rtfParagraph on paragraphs and headings. Typing
// continues the text style of the text before it, and Enter gives both halves the block's
// attributes, so an edit keeps them. They ride on the page as data attributes only so that a
// copy and paste inside the same reference keeps them; pasted into any other editor (a
// chapter) they are dropped, as a chapter holds none of them.
import { Extension, type Editor } from "@tiptap/core";
import { Fragment, Slice, type Mark, type Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { cleanParagraphCarry, cleanRunCarry } from "../rtf/carried";

const carriers = new WeakSet<Editor>();

/** Lets `editor` keep carried attributes in what is pasted into it (the reference editor). */
export function keepCarriedOnPaste(editor: Editor): void {
  carriers.add(editor);
}

const dataAttribute = (name: string, clean: (value: unknown) => unknown) => ({
  default: null,
  parseHTML: (element: HTMLElement) => {
    const text = element.getAttribute(name);
    if (text === null) return null;
    try {
      return clean(JSON.parse(text));
    } catch {
      return null;
    }
  },
  renderHTML: (attrs: Record<string, unknown>) => {
    const value = attrs[name === "data-rtf-run" ? "rtfRun" : "rtfParagraph"];
    return value === null || value === undefined ? {} : { [name]: JSON.stringify(value) };
  },
});

/** The slice without any carried attribute. */
function withoutCarried(slice: Slice): Slice {
  const marks = (list: readonly Mark[]): readonly Mark[] =>
    list.map((mark) => (mark.type.name === "textStyle" && mark.attrs.rtfRun != null ? mark.type.create({ ...mark.attrs, rtfRun: null }) : mark));
  const node = (child: PmNode): PmNode => {
    if (child.isText) return child.mark(marks(child.marks));
    const attrs = child.attrs.rtfParagraph != null ? { ...child.attrs, rtfParagraph: null } : child.attrs;
    return child.type.create(attrs, fragment(child.content), marks(child.marks));
  };
  const fragment = (content: Fragment): Fragment => {
    const children: PmNode[] = [];
    content.forEach((child) => children.push(node(child)));
    return Fragment.from(children);
  };
  return new Slice(fragment(slice.content), slice.openStart, slice.openEnd);
}

/** Adds rtfRun to the text style and rtfParagraph to paragraphs and headings. */
export const carriedAttributes = Extension.create({
  name: "carriedAttributes",

  addGlobalAttributes() {
    return [
      { types: ["textStyle"], attributes: { rtfRun: dataAttribute("data-rtf-run", cleanRunCarry) } },
      { types: ["paragraph", "heading"], attributes: { rtfParagraph: dataAttribute("data-rtf-paragraph", cleanParagraphCarry) } },
    ];
  },

  addProseMirrorPlugins() {
    const editor = this.editor;
    return [
      new Plugin({
        key: new PluginKey("carriedAttributes"),
        props: { transformPasted: (slice) => (carriers.has(editor) ? slice : withoutCarried(slice)) },
      }),
    ];
  },
});
