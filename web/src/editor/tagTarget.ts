// How the tag popup and the tag jump reach the tags of one editing surface.
import type { Editor } from "@tiptap/core";
import { DOMSerializer } from "@tiptap/pm/model";
import { TextSelection } from "@tiptap/pm/state";
import { eachTag } from "./writingTag";

/** A tag found in a surface: its node (attrs hold at least id and remark) and its position. */
export interface FoundTag {
  node: { attrs: { id: string; remark: string } & Record<string, unknown> };
  pos: number;
}

/** The tags of one editing surface, as the tag popup and the tag jump use them. */
export interface TagTarget {
  /** The surface's root element; tag elements inside carry `data-writing-tag`. */
  element: HTMLElement;
  find(id: string): FoundTag | null;
  insert(id: string): void;
  update(id: string, remark: string): void;
  remove(id: string): void;
  focus(id?: string): void;
  watch(callback: () => void): void;
}

/**
 * The tag with this id in a rich editor, the last one when several share it. Looked for only
 * in the blocks that hold a tag: the popup looks again on every change, each key of a remark
 * among them, and a walk of every node of a long reference took milliseconds each time.
 */
function findTag(editor: Editor, id: string): FoundTag | null {
  let found: FoundTag | null = null;
  eachTag(editor.state.doc, (node, pos) => {
    if (node.attrs.id === id) found = { node: node as unknown as FoundTag["node"], pos };
  });
  return found;
}

/** The tagTarget of one rich editor. */
export function editorTagTarget(editor: Editor): TagTarget {
  return {
    element: editor.view.dom as HTMLElement,
    find: (id) => findTag(editor, id),
    insert(id) {
      const { state, view } = editor;
      const node = state.schema.nodes.writingTag!.create({ id, remark: "" });
      view.dispatch(state.tr.insert(state.selection.to, node).scrollIntoView());
    },
    update(id, remark) {
      const found = findTag(editor, id);
      if (!found) return;
      const { state, view } = editor;
      view.dispatch(state.tr.setNodeMarkup(found.pos, undefined, { ...found.node.attrs, remark }));
    },
    remove(id) {
      const found = findTag(editor, id);
      if (!found) return;
      const { state, view } = editor;
      view.dispatch(state.tr.delete(found.pos, found.pos + 1));
    },
    focus(id) {
      const found = id === undefined ? null : findTag(editor, id);
      if (found) {
        const { state, view } = editor;
        view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, found.pos + 1)));
      }
      editor.view.focus();
    },
    watch(callback) {
      editor.on("update", () => callback());
    },
  };
}

/** The editor's HTML with every tag element taken out, for printing and HTML export. */
export function htmlWithoutTags(editor: Editor): string {
  // Serialised into an inert document, so nothing in it loads or runs.
  const inert = document.implementation.createHTMLDocument("");
  const container = inert.createElement("div");
  container.append(DOMSerializer.fromSchema(editor.schema).serializeFragment(editor.state.doc.content, { document: inert }));
  for (const tag of Array.from(container.querySelectorAll("[data-writing-tag]"))) tag.remove();
  return container.innerHTML;
}
