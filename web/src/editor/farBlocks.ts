// A long reference's paragraphs of many runs go into the editor drawn as their plain text, and
// are drawn in full once they come near the view. A paragraph of thirty runs is sixty elements
// and text nodes for ProseMirror to build and for the engine to style, lay out and hold; drawn
// plain it is two, which keeps a long fill from stalling the page and the page's memory near a
// plain document's. A paragraph drawn plain is not editable: the pointer, the caret and the
// view bring it into full drawing before anything can be typed into it.
import { Extension } from "@tiptap/core";
import { DOMSerializer, type Node as ProseMirrorNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection } from "@tiptap/pm/state";
import type { EditorView, NodeView, NodeViewConstructor } from "@tiptap/pm/view";
import { scrollerOf } from "./settleScroll";

/** Blocks drawn plain in each view, by their element. */
const plainBlocks = new WeakMap<EditorView, Set<HTMLElement>>();
/** The blocks a view draws plain in its update under way (see `drawingFar`). */
const drawFar = new WeakMap<EditorView, ReadonlySet<ProseMirrorNode>>();

/** How far beyond the view, in views' heights, blocks are drawn in full. */
const NEAR_VIEWS = 2;
/** A block with fewer drawn nodes than this gains nothing from being drawn plain. */
const PLAIN_FROM = 6;
/** Characters of plain text that cost the engine about as much as one drawn node. */
const CHARACTERS_A_NODE = 50;

/** The nodes the view draws for a block: its own, and a text node and an element per mark for each inline node. */
export function drawnNodes(block: ProseMirrorNode): number {
  let count = 1;
  block.forEach((inline) => {
    count += inline.isInline ? 1 + inline.marks.length : drawnNodes(inline);
  });
  return count;
}

/** Whether a block would be drawn plain when put in far from the view. */
export const drawnPlain = (block: ProseMirrorNode): boolean => block.isTextblock && drawnNodes(block) >= PLAIN_FROM;

/** What a block drawn plain costs, in drawn nodes (see `drawnNodes`). */
export const plainCost = (block: ProseMirrorNode): number => 2 + Math.floor(block.content.size / CHARACTERS_A_NODE);

/** Runs `update` with those of `blocks` that are worth it drawn plain, in an editor that draws far blocks so. */
export function drawingFar<T>(view: EditorView, blocks: readonly ProseMirrorNode[], update: () => T): T {
  if (!plainBlocks.has(view)) return update();
  drawFar.set(view, new Set(blocks.filter(drawnPlain)));
  try {
    return update();
  } finally {
    drawFar.delete(view);
  }
}

/** Whether `view` draws far blocks plain. */
export const drawsFarPlain = (view: EditorView): boolean => plainBlocks.has(view);

function plainView(node: ProseMirrorNode, plain: Set<HTMLElement>): NodeView {
  const spec = node.type.spec.toDOM!(node);
  const { dom, contentDOM } = DOMSerializer.renderSpec(document, spec, null);
  const text = node.textContent;
  const inner = (contentDOM ?? dom) as HTMLElement;
  if (text) inner.textContent = text;
  else inner.append(document.createElement("br"));
  const element = dom as HTMLElement;
  plain.add(element);
  return {
    dom: element,
    // Any change to it draws it again, in full.
    update: () => false,
    destroy: () => plain.delete(element),
  };
}

/** The top-level block element of `view` that holds `target`, if any. */
function blockOf(view: EditorView, target: Node | null): HTMLElement | null {
  let at: Node | null = target;
  while (at && at.parentNode !== view.dom) at = at.parentNode;
  return at instanceof HTMLElement ? at : null;
}

/** Index of the first of `blocks` whose bottom is below `y` (blocks.length when none). */
function firstBelow(blocks: HTMLCollection, y: number): number {
  let low = 0;
  let high = blocks.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (blocks[middle]!.getBoundingClientRect().bottom > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

/**
 * Draws in full the blocks drawn plain that are in or near the view, and `also` besides,
 * keeping the first block in view where it was. Does nothing while the editor is hidden.
 */
export function drawNearView(view: EditorView, also: readonly HTMLElement[] = []): void {
  const plain = plainBlocks.get(view);
  // Drawing again in the middle of a composition would end it; the next scroll or selection comes back to it.
  if (!plain || plain.size === 0 || view.isDestroyed || view.composing) return;
  const root = view.dom;
  const scroller = scrollerOf(root);
  const box = (scroller ?? root).getBoundingClientRect();
  // The view is never taller than the window: with no scroller found, the editor's own box
  // would reach over the whole document and draw every block at once.
  const top = Math.max(box.top, 0);
  const bottom = Math.min(box.bottom, window.innerHeight);
  const blocks = root.children;
  const chosen = new Set(also.filter((block) => plain.has(block)));
  let anchor = -1;
  let anchorTop = 0;
  if (bottom > top) {
    const reach = (bottom - top) * NEAR_VIEWS;
    anchor = firstBelow(blocks, top);
    if (anchor < blocks.length) anchorTop = blocks[anchor]!.getBoundingClientRect().top;
    else anchor = -1;
    for (let i = firstBelow(blocks, top - reach); i < blocks.length; i += 1) {
      const block = blocks[i] as HTMLElement;
      if (block.getBoundingClientRect().top > bottom + reach) break;
      if (plain.has(block)) chosen.add(block);
    }
  }
  if (chosen.size === 0) return;
  const internal = view as unknown as { domObserver: { forceFlush(always: boolean): void } };
  // The writer's last input is read first, a typed letter waiting for its frame too: drawing
  // again puts the selection back from the state.
  internal.domObserver.forceFlush(true);
  for (const block of chosen) {
    (block as unknown as { pmViewDesc?: { markDamage(damage: number): void } }).pmViewDesc?.markDamage(4);
  }
  const style = root.style as CSSStyleDeclaration & { overflowAnchor?: string };
  // ProseMirror's own keeping of the scroll place walks every block; the first block in view is kept below instead.
  const own = "overflowAnchor" in style;
  if (!own) Object.defineProperty(style, "overflowAnchor", { configurable: true, value: "auto" });
  try {
    view.updateState(view.state);
  } finally {
    if (!own) delete (style as { overflowAnchor?: string }).overflowAnchor;
  }
  if (anchor >= 0 && scroller) {
    const moved = (blocks[anchor] as HTMLElement | undefined)?.getBoundingClientRect().top;
    if (moved !== undefined && moved !== anchorTop) scroller.scrollTop += moved - anchorTop;
  }
}

const farBlocksKey = new PluginKey("farBlocks");

/** Blocks the fill puts in far from the view drawn plain (see `drawingFar`), and in full near it. */
export const farBlocks = Extension.create({
  name: "farBlocks",
  addProseMirrorPlugins() {
    const make: NodeViewConstructor = (node, view) => {
      const far = drawFar.get(view);
      const plain = plainBlocks.get(view);
      // null: ProseMirror draws the block itself, in full.
      return far?.has(node) && plain ? plainView(node, plain) : (null as unknown as NodeView);
    };
    return [
      new Plugin({
        key: farBlocksKey,
        props: {
          nodeViews: { paragraph: make, heading: make },
          handleDOMEvents: {
            // Before ProseMirror and the engine place the caret, the block under the pointer is
            // drawn in full. The engine took its hit test before that, in the block drawn plain,
            // so a single click puts the caret itself, where the pointer is in the block now drawn.
            mousedown: (view, event) => {
              const block = blockOf(view, event.target as Node | null);
              if (!block || !plainBlocks.get(view)?.has(block)) return false;
              drawNearView(view, [block]);
              if (event.button !== 0 || event.detail > 1 || event.shiftKey || event.ctrlKey || event.altKey || !view.editable) return false;
              const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
              if (!at) return false;
              event.preventDefault();
              view.focus();
              view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(at.pos))));
              return true;
            },
          },
        },
        view(view) {
          plainBlocks.set(view, new Set());
          // Scrolls do not bubble; whichever box around the editor scrolls is heard here.
          const onScroll = (event: Event): void => {
            if (event.target instanceof Node && event.target.contains(view.dom)) drawNearView(view);
          };
          document.addEventListener("scroll", onScroll, { capture: true, passive: true });
          let headBlock = -1;
          let anchorBlock = -1;
          return {
            update(view) {
              const plain = plainBlocks.get(view);
              if (!plain || plain.size === 0) return;
              const { $head, $anchor } = view.state.selection;
              const head = $head.depth > 0 ? $head.before(1) : -1;
              const anchor = $anchor.depth > 0 ? $anchor.before(1) : -1;
              if (head === headBlock && anchor === anchorBlock) return;
              headBlock = head;
              anchorBlock = anchor;
              // The selection's ends are drawn in full, so what the writer types goes where the caret is.
              const ends = [head, anchor]
                .filter((at) => at >= 0)
                .map((at) => view.nodeDOM(at))
                .filter((dom): dom is HTMLElement => dom instanceof HTMLElement && plain.has(dom));
              if (ends.length > 0) queueMicrotask(() => drawNearView(view, ends));
            },
            destroy() {
              document.removeEventListener("scroll", onScroll, { capture: true });
              plainBlocks.delete(view);
            },
          };
        },
      }),
    ];
  },
});
