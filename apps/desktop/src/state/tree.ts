// The file tree's store: the vault's folders, which of them are open, and the actions that
// rename, move, create, delete, lock and star what the tree shows. Notes keep their ids through
// every rename and move, so open buffers follow them and no text is at risk.
import { computed, signal } from "@preact/signals";
import { commands } from "@velloran/core-bindings";
import { noteMoved, openNote } from "./buffers";
import { explain } from "./errors";
import { resetList } from "./noteList";
import { refreshTags, tagsLoaded } from "./tags";
import { call } from "./call";
import { explainOrganize } from "./organizeErrors";
import { confirmDanger, toast, toastError } from "./notices";
import { displayTitle, refreshPaths, slugById, slugs } from "./paths";
import { holdKeys, releaseKeys } from "./typeahead";
import { onVaultClosed, onVaultOpened, refreshLocks, refreshCounts, status, isLocked, lockedFolders, lockedNotes } from "./vault";
import { ancestors, buildTree, joinPath, movedPath, nameProblem, noteExtension, noteStem, parentOf, baseName, type Dragged } from "./treeModel";

// The folders to show (the back end's list), and the folders it leaves out although notes are
// in them (ignored by the vault's settings): their notes stay out of the tree too.
export const folders = signal<string[]>([]);
const hiddenFolders = signal<ReadonlySet<string>>(new Set());
export const expanded = signal<ReadonlySet<string>>(new Set());
// The row the keyboard is on, by key ("f:<path>" or "n:<id>"), kept across re-renders.
export const treeCursor = signal<string | null>(null);
// The row being renamed in place, or a new folder being named under a parent.
export type Editing = { kind: "rename"; key: string } | { kind: "new-folder"; parent: string } | null;
export const editing = signal<Editing>(null);

export const tree = computed(() => buildTree(slugs.value, folders.value, hiddenFolders.value));

const storageKey = () => `velloran.tree.expanded:${status.value?.vault_path ?? ""}`;
function saveExpanded(): void {
  try {
    localStorage.setItem(storageKey(), JSON.stringify([...expanded.value]));
  } catch {
    // the page's storage may be unavailable: the tree then starts closed next time
  }
}
function loadExpanded(): void {
  try {
    const raw = localStorage.getItem(storageKey());
    const list: unknown = raw ? JSON.parse(raw) : [];
    expanded.value = new Set(Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : []);
  } catch {
    expanded.value = new Set();
  }
}

export function setExpanded(path: string, open: boolean): void {
  if (expanded.value.has(path) === open) return;
  const next = new Set(expanded.value);
  if (open) next.add(path);
  else next.delete(path);
  expanded.value = next;
  saveExpanded();
}

// Opens every folder above a path, so that its row is in the tree.
export function reveal(path: string): void {
  const up = ancestors(path).filter((a) => !expanded.value.has(a));
  if (up.length === 0) return;
  expanded.value = new Set([...expanded.value, ...up]);
  saveExpanded();
}

let seq = 0;
export async function refreshFolders(): Promise<void> {
  const mine = ++seq;
  try {
    const list = await call("vault_folders", commands.vaultFolders());
    if (mine !== seq) return;
    const shown = new Set(list);
    // Folders that hold notes but that the back end leaves out are the ones its settings hide.
    const hidden = new Set<string>();
    for (const s of slugs.value) {
      const dir = parentOf(s.path);
      if (dir && !shown.has(dir)) {
        // The topmost such folder hides everything below it.
        const top = [...ancestors(s.path)].find((a) => !shown.has(a)) ?? dir;
        hidden.add(top);
      }
    }
    folders.value = list;
    hiddenFolders.value = hidden;
  } catch {
    // the tree keeps the folders it showed; the notes' own folders still appear
  }
}

onVaultOpened(() => {
  loadExpanded();
  void refreshFolders();
});
onVaultClosed(() => {
  seq++;
  folders.value = [];
  hiddenFolders.value = new Set();
  expanded.value = new Set();
  treeCursor.value = null;
  editing.value = null;
});

// The vault changed on disk ("vault://changed"): the folders, the sorted list's pages and the
// tags (when shown) are read again, once for a burst of changes.
let changeTimer: ReturnType<typeof setTimeout> | null = null;
export function sidebarChanged(): void {
  if (changeTimer) return;
  changeTimer = setTimeout(() => {
    changeTimer = null;
    void refreshFolders();
    resetList();
    if (tagsLoaded.value) void refreshTags();
  }, 150);
}

// After folders changed on disk through us: the lists again, the open folders following a move.
async function afterFolderChange(renamed?: { from: string; to: string }): Promise<void> {
  if (renamed) {
    expanded.value = new Set([...expanded.value].map((p) => movedPath(p, renamed.from, renamed.to)));
    saveExpanded();
  }
  resetList();
  await Promise.all([refreshPaths(), refreshFolders()]);
}

// ---- notes ----

// Moves or renames a note to `newPath` (vault-relative, with its extension). True when done.
export async function renameNoteTo(id: string, newPath: string, doing: "rename-note" | "move-note" = "rename-note"): Promise<boolean> {
  const slug = slugById.value.get(id);
  const title = slug ? displayTitle(slug) : "the note";
  if (slug && slug.path === newPath) return true;
  try {
    const path = await call("note_rename", commands.noteRename(id, newPath));
    noteMoved(id, path, doing === "rename-note" ? noteStem(path) : undefined);
    treeCursor.value = `n:${id}`;
    reveal(path);
    await afterFolderChange();
    return true;
  } catch (e) {
    toastError(explainOrganize(e, doing, title, doing === "move-note" ? parentOf(newPath) || "the vault's top" : baseName(newPath)));
    return false;
  }
}

export async function renameNote(id: string, name: string): Promise<boolean> {
  const slug = slugById.value.get(id);
  if (!slug) return false;
  const problem = nameProblem(name);
  if (problem) {
    toast(problem, { tone: "error" });
    return false;
  }
  return renameNoteTo(id, joinPath(parentOf(slug.path), name.trim() + noteExtension(slug.path)));
}

export async function moveNote(id: string, folder: string): Promise<boolean> {
  const slug = slugById.value.get(id);
  if (!slug) return false;
  return renameNoteTo(id, joinPath(folder, baseName(slug.path)), "move-note");
}

export async function setStarred(id: string, value: boolean): Promise<void> {
  const slug = slugById.value.get(id);
  try {
    await call("note_set_starred", commands.noteSetStarred(id, value));
    starChanged(id, value);
    void refreshCounts();
  } catch (e) {
    toastError(explainOrganize(e, "star", slug ? displayTitle(slug) : "the note"));
  }
}

export async function setNoteLocked(id: string, value: boolean): Promise<void> {
  const slug = slugById.value.get(id);
  try {
    await call("note_set_locked", commands.noteSetLocked(id, value));
    await refreshLocks();
    if (value) toast(`Locked “${slug ? displayTitle(slug) : "the note"}”: AI clients connected over MCP no longer see it.`);
  } catch (e) {
    toastError(explainOrganize(e, "lock", slug ? displayTitle(slug) : "the note"));
  }
}

// A new, empty note in a folder ("" for the vault's top), open with the caret in it.
export async function newNoteIn(folder: string): Promise<void> {
  holdKeys();
  try {
    const created = await call("note_create", commands.noteCreate("Untitled", folder ? joinPath(folder, "Untitled") : null));
    if (folder) setExpanded(folder, true);
    await refreshPaths();
    treeCursor.value = `n:${created.id}`;
    await openNote(created.id);
  } catch (e) {
    releaseKeys();
    toastError(explain(e, "create-note", "Untitled"));
  }
}

// ---- folders ----

export async function createFolder(parent: string, name: string): Promise<boolean> {
  const problem = nameProblem(name);
  if (problem) {
    toast(problem, { tone: "error" });
    return false;
  }
  const path = joinPath(parent, name.trim());
  try {
    await call("folder_create", commands.folderCreate(path));
    if (parent) setExpanded(parent, true);
    treeCursor.value = `f:${path}`;
    await refreshFolders();
    return true;
  } catch (e) {
    toastError(explainOrganize(e, "create-folder", path));
    return false;
  }
}

export async function renameFolderTo(path: string, newPath: string, doing: "rename-folder" | "move-folder" = "rename-folder"): Promise<boolean> {
  if (path === newPath) return true;
  try {
    await call("folder_rename", commands.folderRename(path, newPath));
    for (const s of slugs.value) {
      const moved = movedPath(s.path, path, newPath);
      if (moved !== s.path) noteMoved(s.id, moved);
    }
    treeCursor.value = `f:${newPath}`;
    reveal(newPath + "/x");
    await afterFolderChange({ from: path, to: newPath });
    return true;
  } catch (e) {
    toastError(explainOrganize(e, doing, path, doing === "move-folder" ? parentOf(newPath) || "the vault's top" : baseName(newPath)));
    await refreshFolders();
    return false;
  }
}

export async function renameFolder(path: string, name: string): Promise<boolean> {
  const problem = nameProblem(name);
  if (problem) {
    toast(problem, { tone: "error" });
    return false;
  }
  return renameFolderTo(path, joinPath(parentOf(path), name.trim()));
}

export async function moveFolder(path: string, into: string): Promise<boolean> {
  return renameFolderTo(path, joinPath(into, baseName(path)), "move-folder");
}

// Drops what was dragged onto a folder ("" for the vault's top).
export async function dropOn(d: Dragged, target: string): Promise<boolean> {
  return d.kind === "note" ? moveNote(d.id, target) : moveFolder(d.path, target);
}

export async function deleteFolder(path: string): Promise<boolean> {
  const inside = slugs.value.filter((s) => s.path.startsWith(path + "/")).length;
  const notes = inside === 0 ? "It holds no notes." : inside === 1 ? "Its note goes to the trash, where it can be restored." : `Its ${inside.toLocaleString()} notes go to the trash, where each can be restored.`;
  const ok = await confirmDanger(
    `Delete the folder “${baseName(path)}”?`,
    `${notes} Other files in the folder, such as images and attachments, are deleted for good.`,
    "Delete folder",
  );
  if (!ok) return false;
  try {
    await call("folder_delete", commands.folderDelete(path));
  } catch (e) {
    toastError(explainOrganize(e, "delete-folder", path));
    await afterFolderChange();
    return false;
  }
  void refreshCounts();
  await afterFolderChange();
  toast(inside > 0 ? `Deleted “${baseName(path)}”; its notes are in the trash.` : `Deleted “${baseName(path)}”.`);
  return true;
}

export async function setFolderLocked(path: string, value: boolean): Promise<void> {
  try {
    await call("folder_set_locked", commands.folderSetLocked(path, value));
    await refreshLocks();
    if (value) toast(`Locked “${baseName(path)}”: AI clients connected over MCP no longer see the notes in it.`);
  } catch (e) {
    toastError(explainOrganize(e, "lock", path));
  }
}

// Whether the folder is locked itself (not only through a folder above it).
export const folderLockedDirectly = (path: string): boolean => lockedFolders.value.includes(path);
export const folderLocked = (path: string): boolean => lockedFolders.value.some((f) => path === f || path.startsWith(f + "/"));
export const noteLockedDirectly = (id: string): boolean => lockedNotes.value.has(id);
export { isLocked };

// ---- stars ----

// The starred notes' ids. Stars live in the index only and change only through this window,
// so the set is learned once per vault (from the note pages, newest first, until the count is
// reached) and kept up to date by the star action.
export const starred = signal<ReadonlySet<string>>(new Set());
export const starredLoaded = signal(false);
let starSeq = 0;

function starChanged(id: string, value: boolean): void {
  const next = new Set(starred.value);
  if (value) next.add(id);
  else next.delete(id);
  starred.value = next;
}

export async function loadStarred(): Promise<void> {
  const mine = ++starSeq;
  try {
    const want = (await call("sidebar_counts", commands.sidebarCounts())).starred;
    const found = new Set<string>();
    const page = 2000;
    for (let offset = 0; found.size < want; offset += page) {
      const list = await call("notes_list", commands.notesList("UpdatedDesc", page, offset));
      if (mine !== starSeq) return;
      for (const n of list) if (n.starred) found.add(n.id);
      if (list.length < page) break;
    }
    if (mine !== starSeq) return;
    starred.value = found;
  } catch {
    // the section keeps what it showed
  } finally {
    if (mine === starSeq) starredLoaded.value = true;
  }
}

onVaultOpened(() => void loadStarred());
onVaultClosed(() => {
  starSeq++;
  starred.value = new Set();
  starredLoaded.value = false;
});
