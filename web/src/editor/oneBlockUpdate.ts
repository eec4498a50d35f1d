// ProseMirror brings its drawing up to date after each change by walking every child of the
// changed node, matching each child's drawing to the new document one by one. In a long
// reference of 25,000 top-level blocks that walk took 10–11 ms of every typed letter, though a
// letter changes one block. Where the walk can only end one way (no decorations, no
// composition, one child changed in place and every other child the same node), the
// changed child is brought up to date directly, as the walk would; anything else takes the
// walk.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { DecorationSet, type EditorView } from "@tiptap/pm/view";

/** The parts of ProseMirror's drawing of a node that this uses (its own, undocumented). */
interface NodeDrawing {
  node: PMNode | null;
  children: NodeDrawing[];
  dom: globalThis.Node;
  contentDOM: HTMLElement | null;
  outerDeco: readonly unknown[];
  innerDeco: unknown;
  damage: number;
  updateChildren(view: EditorView, pos: number): void;
  update(node: PMNode, outerDeco: readonly unknown[], innerDeco: unknown, view: EditorView, pos: number): boolean;
}

// ProseMirror's damage flags: the child list itself changed; the drawing must be rebuilt.
const CHILD_LIST = 2;
const STRUCTURE = 4;

/** Below this many children the walk is cheap, and taken as ever. */
export const ONE_BLOCK_MIN_CHILDREN = 32;

const patched = new WeakSet<object>();

/** How often the direct path was taken, for tests. */
export const oneBlockUpdates = { taken: 0 };

/** Puts the direct update in front of the walk of the drawing class of `view`'s document. */
export function updateOneChangedBlockDirectly(view: EditorView): void {
  const docDrawing = (view as unknown as { docView: NodeDrawing }).docView;
  const drawing = Object.getPrototypeOf(docDrawing) as NodeDrawing;
  if (patched.has(drawing) || typeof drawing.updateChildren !== "function" || typeof drawing.update !== "function") return;
  patched.add(drawing);
  const walk = drawing.updateChildren;
  const empty = DecorationSet.empty;
  drawing.updateChildren = function (this: NodeDrawing, view: EditorView, pos: number): void {
    const node = this.node;
    const children = this.children;
    const count = children.length;
    if (!node || count < ONE_BLOCK_MIN_CHILDREN || node.inlineContent || view.composing || !this.contentDOM ||
        this.innerDeco !== empty || this.damage & CHILD_LIST || node.childCount !== count) {
      walk.call(this, view, pos);
      return;
    }
    let changed = -1;
    for (let i = 0; i < count; i++) {
      const child = children[i] as NodeDrawing;
      if (child.node === node.child(i) && !child.damage && child.outerDeco.length === 0 && child.innerDeco === empty) continue;
      if (changed >= 0) {
        walk.call(this, view, pos);
        return;
      }
      changed = i;
    }
    if (changed < 0) return;
    const child = children[changed] as NodeDrawing;
    const next = node.child(changed);
    // Only a plain drawing whose update cannot refuse (as the walk's would not): a node view
    // of its own, a new type or new attributes, or a rebuilt drawing take the walk.
    if (Object.getPrototypeOf(child) !== drawing || !child.node || child.damage & STRUCTURE ||
        child.outerDeco.length !== 0 || !next.sameMarkup(child.node)) {
      walk.call(this, view, pos);
      return;
    }
    let at = pos;
    for (let i = 0; i < changed; i++) at += node.child(i).nodeSize;
    const dom = child.dom;
    child.update(next, [], empty, view, at);
    if (child.dom !== dom) this.contentDOM.replaceChild(child.dom, dom);
    oneBlockUpdates.taken += 1;
  };
}

/** Installs the direct update for the editor's drawing. */
export const oneBlockUpdate = Extension.create({
  name: "oneBlockUpdate",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("oneBlockUpdate"),
        view: (view) => {
          updateOneChangedBlockDirectly(view);
          return {};
        },
      }),
    ];
  },
});
