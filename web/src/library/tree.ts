// The reference tree: groups built from an overview, filtered and sorted for a query.
import type { ProjectOverview, ReferenceEntry } from "../records";

/** One group of the library with its subgroups and files. */
export interface GroupNode {
  path: string;
  name: string;
  groups: GroupNode[];
  files: ReferenceEntry[];
}

const collator = new Intl.Collator();

function parentOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** Builds the group tree of an overview, sorted at every level; top-level groups are the roots. */
export function buildTree(overview: ProjectOverview): GroupNode[] {
  const nodes = new Map<string, GroupNode>();
  const roots: GroupNode[] = [];
  const nodeFor = (path: string): GroupNode => {
    const known = nodes.get(path);
    if (known) return known;
    const node: GroupNode = { path, name: path.slice(path.lastIndexOf("/") + 1), groups: [], files: [] };
    nodes.set(path, node);
    const parent = parentOf(path);
    if (parent === "") roots.push(node);
    else nodeFor(parent).groups.push(node);
    return node;
  };
  for (const folder of overview.folders ?? overview.categories) if (folder !== "") nodeFor(folder);
  for (const entry of overview.references) {
    const parent = parentOf(entry.path);
    if (parent !== "") nodeFor(parent).files.push(entry);
  }
  // Sorted once here: filtering keeps the order, so a keystroke sorts nothing.
  const sortNodes = (groups: GroupNode[]): void => {
    groups.sort((a, b) => collator.compare(a.name, b.name));
    for (const group of groups) {
      group.files.sort((a, b) => collator.compare(a.name, b.name) || collator.compare(a.path, b.path));
      sortNodes(group.groups);
    }
  };
  sortNodes(roots);
  return roots;
}

// The lower-cased texts that a query is matched against, made once per entry.
const fileKeys = new WeakMap<ReferenceEntry, string>();
const groupKeys = new WeakMap<GroupNode, string>();
function fileKey(entry: ReferenceEntry): string {
  let key = fileKeys.get(entry);
  if (key === undefined) fileKeys.set(entry, (key = `${entry.name} ${entry.path}`.toLowerCase()));
  return key;
}
function groupKey(group: GroupNode): string {
  let key = groupKeys.get(group);
  if (key === undefined) groupKeys.set(group, (key = group.path.toLowerCase()));
  return key;
}

/** The groups and files of a tree from `buildTree` that pass `query` (trimmed, lower-cased by the caller), in the tree's order. */
export function filterTree(groups: readonly GroupNode[], query: string): GroupNode[] {
  if (query === "") return groups as GroupNode[];
  const passed: GroupNode[] = [];
  for (const group of groups) {
    // A group whose own path holds the query passes whole.
    if (groupKey(group).includes(query)) {
      passed.push(group);
      continue;
    }
    const sub = filterTree(group.groups, query);
    const files = group.files.filter((file) => fileKey(file).includes(query));
    if (sub.length > 0 || files.length > 0) passed.push({ ...group, groups: sub, files });
  }
  return passed;
}

/** The paths of every group above `path`, nearest last. */
export function ancestorsOf(path: string): string[] {
  const parts = path.split("/");
  const out: string[] = [];
  for (let i = 1; i < parts.length; i++) out.push(parts.slice(0, i).join("/"));
  return out;
}

/** Whether `path` is `base` or lies inside it. */
export function isWithin(path: string, base: string): boolean {
  return path === base || path.startsWith(`${base}/`);
}

/** `path` with `from` (itself or as a prefix followed by "/") replaced by `to`; else unchanged. */
export function remapPath(path: string, from: string, to: string): string {
  if (path === from) return to;
  if (path.startsWith(`${from}/`)) return to + path.slice(from.length);
  return path;
}
