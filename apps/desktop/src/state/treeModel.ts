// The vault as a tree of folders and notes, built from the light note index and the folder list,
// and flattened into the rows the tree view shows. Pure: no signals, no back end.
import type { NoteSlug } from "@velloran/core-bindings";

export interface FolderNode {
  path: string; // "" for the vault itself
  name: string;
  folders: FolderNode[];
  notes: NoteSlug[];
  // Notes anywhere below.
  count: number;
  sorted: boolean;
}

export type Row =
  | { kind: "folder"; key: string; depth: number; node: FolderNode; expanded: boolean }
  | { kind: "note"; key: string; depth: number; note: NoteSlug; parent: string };

export const folderKey = (path: string) => `f:${path}`;
export const noteKey = (id: string) => `n:${id}`;

export const parentOf = (path: string): string => {
  const i = path.lastIndexOf("/");
  return i > 0 ? path.slice(0, i) : "";
};
export const baseName = (path: string): string => path.slice(path.lastIndexOf("/") + 1);
export const joinPath = (folder: string, name: string): string => (folder ? `${folder}/${name}` : name);

// A note file's extension as the back end keeps it (".md" unless the name ends ".markdown").
export const noteExtension = (path: string): string => (path.endsWith(".markdown") ? ".markdown" : ".md");

// The name a note goes by in the tree: its file name without the Markdown extension.
export function noteStem(path: string): string {
  const name = baseName(path);
  const ext = noteExtension(name);
  return name.endsWith(ext) && name.length > ext.length ? name.slice(0, -ext.length) : name;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export const compareNames = (a: string, b: string): number => collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);

// Whether `folder` is `hidden` itself or lies below a folder of it.
function underHidden(folder: string, hidden: ReadonlySet<string>, memo: Map<string, boolean>): boolean {
  if (!folder || hidden.size === 0) return false;
  const known = memo.get(folder);
  if (known !== undefined) return known;
  const r = hidden.has(folder) || underHidden(parentOf(folder), hidden, memo);
  memo.set(folder, r);
  return r;
}

// The tree of `folders` (the folders to show, empty ones included) and of every note whose
// folder is not `hidden` (folders the vault's settings keep out of the sidebar). Children are
// sorted when first shown (see `flatten`), so that a vault of 100,000 notes is not sorted whole
// before its first rows appear.
export function buildTree(slugs: readonly NoteSlug[], folders: readonly string[], hidden: ReadonlySet<string>): FolderNode {
  const root: FolderNode = { path: "", name: "", folders: [], notes: [], count: 0, sorted: false };
  const byPath = new Map<string, FolderNode>([["", root]]);
  const ensure = (path: string): FolderNode => {
    let node = byPath.get(path);
    if (node) return node;
    const parent = ensure(parentOf(path));
    node = { path, name: baseName(path), folders: [], notes: [], count: 0, sorted: false };
    parent.folders.push(node);
    byPath.set(path, node);
    return node;
  };
  const memo = new Map<string, boolean>();
  for (const f of folders) if (f && !underHidden(f, hidden, memo)) ensure(f);
  for (const s of slugs) {
    const dir = parentOf(s.path);
    if (underHidden(dir, hidden, memo)) continue;
    ensure(dir).notes.push(s);
  }
  const count = (n: FolderNode): number => (n.count = n.notes.length + n.folders.reduce((sum, f) => sum + count(f), 0));
  count(root);
  return root;
}

export function sortChildren(node: FolderNode): void {
  if (node.sorted) return;
  node.folders.sort((a, b) => compareNames(a.name, b.name));
  const stems = new Map(node.notes.map((n) => [n.id, noteStem(n.path)]));
  node.notes.sort((a, b) => compareNames(stems.get(a.id)!, stems.get(b.id)!));
  node.sorted = true;
}

// The rows of the expanded part of the tree, in order: a folder's sub-folders first, then its
// notes, each level sorted by name.
export function flatten(root: FolderNode, expanded: ReadonlySet<string>): Row[] {
  const rows: Row[] = [];
  const walk = (node: FolderNode, depth: number): void => {
    sortChildren(node);
    for (const f of node.folders) {
      const open = expanded.has(f.path);
      rows.push({ kind: "folder", key: folderKey(f.path), depth, node: f, expanded: open });
      if (open) walk(f, depth + 1);
    }
    for (const n of node.notes) rows.push({ kind: "note", key: noteKey(n.id), depth, note: n, parent: node.path });
  };
  walk(root, 0);
  return rows;
}

// Every folder above a path, nearest last: "a/b/c.md" gives ["a", "a/b"].
export function ancestors(path: string): string[] {
  const out: string[] = [];
  for (let i = path.indexOf("/"); i > 0; i = path.indexOf("/", i + 1)) out.push(path.slice(0, i));
  return out;
}

export type Dragged = { kind: "note"; id: string; path: string } | { kind: "folder"; path: string };

// Where a dragged note or folder would land when dropped on `target` ("" for the vault's top),
// or null when the drop changes nothing or is impossible (a folder into itself or below it).
export function dropDestination(d: Dragged, target: string): string | null {
  if (d.kind === "note") {
    if (parentOf(d.path) === target) return null;
    return joinPath(target, baseName(d.path));
  }
  if (target === d.path || target.startsWith(d.path + "/") || parentOf(d.path) === target) return null;
  return joinPath(target, baseName(d.path));
}

// A folder path after a folder moved from `from` to `to`.
export function movedPath(path: string, from: string, to: string): string {
  if (path === from) return to;
  return path.startsWith(from + "/") ? to + path.slice(from.length) : path;
}

// What is wrong with a name typed for a note or folder, or null when it can be used.
export function nameProblem(name: string): string | null {
  const t = name.trim();
  if (!t) return "A name cannot be empty.";
  if (/[/\\]/.test(t)) return "A name cannot contain “/” or “\\”: drag the item to move it into another folder.";
  if (t === "." || t === "..") return "“.” and “..” cannot be used as names.";
  if (t.startsWith(".")) return "A name that starts with “.” would be hidden from the vault.";
  return null;
}
