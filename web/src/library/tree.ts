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

/** Builds the group tree of an overview; top-level groups are the roots. */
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
  return roots;
}

/** The groups and files that pass `query` (trimmed, lower-cased by the caller), sorted. */
export function filterTree(groups: readonly GroupNode[], query: string): GroupNode[] {
  const passed: GroupNode[] = [];
  for (const group of groups) {
    const whole = query === "" || group.path.toLowerCase().includes(query);
    const sub = filterTree(group.groups, whole ? "" : query);
    const files = (whole ? group.files : group.files.filter((f) => `${f.name} ${f.path}`.toLowerCase().includes(query)))
      .slice()
      .sort((a, b) => collator.compare(a.name, b.name) || collator.compare(a.path, b.path));
    if (whole || sub.length > 0 || files.length > 0) passed.push({ ...group, groups: sub, files });
  }
  return passed.sort((a, b) => collator.compare(a.name, b.name));
}

/** The paths of every group above `path`, nearest last. */
export function ancestorsOf(path: string): string[] {
  const parts = path.split("/");
  const out: string[] = [];
  for (let i = 1; i < parts.length; i++) out.push(parts.slice(0, i).join("/"));
  return out;
}

/** `path` with `from` (itself or as a prefix followed by "/") replaced by `to`; else unchanged. */
export function remapPath(path: string, from: string, to: string): string {
  if (path === from) return to;
  if (path.startsWith(`${from}/`)) return to + path.slice(from.length);
  return path;
}
