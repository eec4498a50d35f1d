// ProseMirror's model finds the child at a position by adding up the sizes of every child
// before it, and compares two documents by asking every child in turn. In a long reference of
// 25,000 top-level blocks each typed letter did both several times over, reading every block
// from memory each time. A long list of children here keeps where each child starts, derived
// from the list it was made from (which differs in a few children), and a comparison skips
// the children both lists share without reading them.
import { Fragment, type Node as PMNode } from "@tiptap/pm/model";

/** Lists shorter than this are searched and compared as ever. */
export const LONG_FRAGMENT = 256;

/** A derived list may differ from the one it is derived from in at most this many children. */
const DERIVED_WINDOW = 64;

interface FragmentInternals {
  content: readonly PMNode[];
  size: number;
  findIndex(pos: number): { index: number; offset: number };
  eq(other: Fragment): boolean;
}

/** Where each child starts; `at[childCount]` is the list's size. */
const startsOf = new WeakMap<object, Float64Array>();
// The list whose starts were counted last: the next list is most often made from it. Held
// weakly, so that a closed document is not kept alive by it.
let latest: WeakRef<FragmentInternals> | null = null;

/** How often a list's starts were derived from the latest list's rather than counted, for tests. */
export const longFragmentStarts = { derived: 0 };

function countStarts(content: readonly PMNode[]): Float64Array {
  const at = new Float64Array(content.length + 1);
  let pos = 0;
  for (let i = 0; i < content.length; i++) {
    at[i] = pos;
    pos += content[i]!.nodeSize;
  }
  at[content.length] = pos;
  return at;
}

/** The starts of `content` from those of `before`, reading only the children that differ; null if too many do. */
function deriveStarts(content: readonly PMNode[], before: readonly PMNode[], beforeAt: Float64Array): Float64Array | null {
  const count = content.length;
  let same = 0;
  while (same < count && same < before.length && content[same] === before[same]) same++;
  let end = count;
  let beforeEnd = before.length;
  while (end > same && beforeEnd > same && content[end - 1] === before[beforeEnd - 1]) {
    end--;
    beforeEnd--;
  }
  if (end - same > DERIVED_WINDOW) return null;
  const at = new Float64Array(count + 1);
  at.set(beforeAt.subarray(0, same + 1));
  let pos = at[same]!;
  for (let i = same; i < end; i++) {
    at[i] = pos;
    pos += content[i]!.nodeSize;
  }
  const shift = pos - beforeAt[beforeEnd]!;
  for (let i = end; i <= count; i++) at[i] = beforeAt[i - end + beforeEnd]! + shift;
  return at;
}

/**
 * The first of `count` children, given their starts `at`, that ends at or after `pos` (the last
 * child when none does): the child that a walk adding up sizes from the first stops at.
 */
export function firstEndingAt(at: Float64Array, count: number, pos: number): number {
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (at[middle + 1]! >= pos) high = middle;
    else low = middle + 1;
  }
  return low;
}

function startsOfChildren(fragment: FragmentInternals): Float64Array {
  let at = startsOf.get(fragment);
  if (at) return at;
  const content = fragment.content;
  const before = latest?.deref();
  const beforeAt = before && startsOf.get(before);
  at = before && beforeAt ? deriveStarts(content, before.content, beforeAt) ?? undefined : undefined;
  if (at) longFragmentStarts.derived += 1;
  else at = countStarts(content);
  startsOf.set(fragment, at);
  latest = new WeakRef(fragment);
  return at;
}

let installed = false;

/** Makes the model's searches and comparisons of long lists of children read only what they need. */
export function searchLongFragments(): void {
  if (installed) return;
  installed = true;
  const proto = Fragment.prototype as unknown as FragmentInternals;
  const findIndex = proto.findIndex;
  const eq = proto.eq;
  // The model's own answer object is shared and overwritten by each search; so is this one.
  const found = { index: 0, offset: 0 };
  proto.findIndex = function (this: FragmentInternals, pos: number) {
    const count = this.content.length;
    if (count < LONG_FRAGMENT || pos <= 0 || pos >= this.size) return findIndex.call(this, pos);
    const at = startsOfChildren(this);
    const low = firstEndingAt(at, count, pos);
    const end = at[low + 1]!;
    found.index = end === pos ? low + 1 : low;
    found.offset = end === pos ? end : at[low]!;
    return found;
  };
  proto.eq = function (this: FragmentInternals, other: Fragment) {
    const mine = this.content;
    const theirs = (other as unknown as FragmentInternals).content;
    if (mine.length < LONG_FRAGMENT || mine.length !== theirs.length) return eq.call(this, other);
    for (let i = 0; i < mine.length; i++) {
      const child = mine[i]!;
      if (child !== theirs[i] && !child.eq(theirs[i]!)) return false;
    }
    return true;
  };
}
