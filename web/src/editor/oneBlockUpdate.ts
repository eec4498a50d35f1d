// ProseMirror brings its drawing up to date after each change by walking every child of the
// changed node, matching each child's drawing to the new document one by one. In a long
// reference of 25,000 top-level blocks that walk took 10–11 ms of every typed letter, though a
// letter changes one block. Where the walk can only end one way (no decorations, no
// composition, one child changed in place and every other child the same node), the
// changed child is brought up to date directly, as the walk would; anything else takes the
// walk.
//
// Finding a child's position walks the children before it too, twice or more for each letter
// (reading the typed text back, parsing the changed block). So a long node keeps where each
// child starts, while its children change only through the direct path, which moves the
// starts after the changed child; any walk discards them.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { DecorationSet, type EditorView } from "@tiptap/pm/view";
import { firstEndingAt } from "./longFragments";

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
  readonly size: number;
  readonly border: number;
  readonly posAtStart: number;
  update(node: PMNode, outerDeco: readonly unknown[], innerDeco: unknown, view: EditorView, pos: number): boolean;
  posBeforeChild(child: NodeDrawing): number;
  parseRange(from: number, to: number, base?: number): unknown;
}

/** Where each child starts, from the start of the node's content; `at[count]` is its end. */
interface Starts {
  children: NodeDrawing[];
  count: number;
  at: Float64Array;
}

// ProseMirror's damage flags: the child list itself changed; the drawing must be rebuilt.
const CHILD_LIST = 2;
const STRUCTURE = 4;

/** Below this many children the walk is cheap, and taken as ever. */
export const ONE_BLOCK_MIN_CHILDREN = 32;

const patched = new WeakSet<object>();
const startsOf = new WeakMap<NodeDrawing, Starts>();
// Drawings whose walk is running: their children change one by one, so no starts are kept.
const walking = new WeakSet<NodeDrawing>();

/** The starts of `drawing`'s children, kept or counted afresh; null for a short or walking node. */
function startsOfChildren(drawing: NodeDrawing): Starts | null {
  const children = drawing.children;
  const count = children.length;
  if (count < ONE_BLOCK_MIN_CHILDREN || walking.has(drawing)) return null;
  const kept = startsOf.get(drawing);
  if (kept && kept.children === children && kept.count === count) return kept;
  const at = new Float64Array(count + 1);
  let pos = 0;
  for (let i = 0; i < count; i++) {
    at[i] = pos;
    pos += children[i]!.size;
  }
  at[count] = pos;
  const starts = { children, count, at };
  startsOf.set(drawing, starts);
  return starts;
}

/** How often the direct path was taken, for tests. */
export const oneBlockUpdates = { taken: 0 };

/** Puts the direct update in front of the walk of the drawing class of `view`'s document. */
export function updateOneChangedBlockDirectly(view: EditorView): void {
  const docDrawing = (view as unknown as { docView: NodeDrawing }).docView;
  const drawing = Object.getPrototypeOf(docDrawing) as NodeDrawing;
  if (patched.has(drawing) || typeof drawing.updateChildren !== "function" || typeof drawing.update !== "function" ||
      typeof drawing.posBeforeChild !== "function" || typeof drawing.parseRange !== "function") return;
  patched.add(drawing);
  const originalWalk = drawing.updateChildren;
  const walk = function (this: NodeDrawing, view: EditorView, pos: number): void {
    walking.add(this);
    try {
      originalWalk.call(this, view, pos);
    } finally {
      walking.delete(this);
      startsOf.delete(this);
    }
  };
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
    const starts = startsOfChildren(this);
    let at = pos;
    if (starts) at += starts.at[changed]!;
    else for (let i = 0; i < changed; i++) at += node.child(i).nodeSize;
    const dom = child.dom;
    const sizeBefore = child.size;
    try {
      child.update(next, [], empty, view, at);
    } catch (error) {
      startsOf.delete(this);
      throw error;
    }
    if (child.dom !== dom) this.contentDOM.replaceChild(child.dom, dom);
    const grown = child.size - sizeBefore;
    if (starts && grown !== 0) for (let i = changed + 1; i <= count; i++) starts.at[i]! += grown;
    oneBlockUpdates.taken += 1;
  };

  const countBefore = drawing.posBeforeChild;
  drawing.posBeforeChild = function (this: NodeDrawing, child: NodeDrawing): number {
    const starts = startsOfChildren(this);
    const index = starts ? this.children.indexOf(child) : -1;
    return index >= 0 ? this.posAtStart + starts!.at[index]! : countBefore.call(this, child);
  };

  // Parsing a change inside one child goes straight to that child; the walk finds the same
  // child (the first whose end reaches `from`) and, for any other range, still runs.
  const parseWalk = drawing.parseRange;
  drawing.parseRange = function (this: NodeDrawing, from: number, to: number, base = 0): unknown {
    const starts = startsOfChildren(this);
    if (starts && this.contentDOM) {
      const low = firstEndingAt(starts.at, starts.count, from - base);
      const child = this.children[low]!;
      const childBase = base + starts.at[low]! + child.border;
      const end = base + starts.at[low + 1]!;
      if (from >= childBase && to <= end - child.border && child.node && child.contentDOM &&
          this.contentDOM.contains(child.contentDOM)) {
        return child.parseRange(from, to, childBase);
      }
    }
    return parseWalk.call(this, from, to, base);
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
