// What a row of the tree offers: its context menu, dragging it onto a folder, deleting it.
import { signal } from "@preact/signals";
import { openNote, trashNote } from "../../state/buffers";
import { openOverlay } from "../../state/overlay";
import { displayTitle } from "../../state/paths";
import {
  deleteFolder,
  dropOn,
  editing,
  folderLockedDirectly,
  newNoteIn,
  noteLockedDirectly,
  setExpanded,
  setFolderLocked,
  setNoteLocked,
  setStarred,
  starred,
} from "../../state/tree";
import { dropDestination, noteStem, type Dragged, type Row } from "../../state/treeModel";
import { openMenu, type MenuItem } from "../../ui/menu";

export function deleteRow(r: Row): Promise<unknown> {
  return r.kind === "folder" ? deleteFolder(r.node.path) : trashNote(r.note.id);
}

const dragOf = (r: Row): Dragged => (r.kind === "folder" ? { kind: "folder", path: r.node.path } : { kind: "note", id: r.note.id, path: r.note.path });

export function askMove(r: Row): void {
  openOverlay({ kind: "move", item: dragOf(r), label: r.kind === "folder" ? r.node.name : noteStem(r.note.path) });
}

// The menu of a row, or of the tree's empty space (null).
export function rowMenu(r: Row | null, x: number, y: number): void {
  const items: (MenuItem | null)[] = [];
  if (r === null) {
    items.push({ label: "New note", shortcut: "Mod+N", run: () => newNoteIn("") }, { label: "New folder", run: () => void (editing.value = { kind: "new-folder", parent: "" }) });
    openMenu({ x, y, label: "Vault", items });
    return;
  }
  if (r.kind === "folder") {
    const path = r.node.path;
    const locked = folderLockedDirectly(path);
    items.push(
      { label: "New note here", run: () => newNoteIn(path) },
      {
        label: "New folder here",
        run: () => {
          setExpanded(path, true);
          editing.value = { kind: "new-folder", parent: path };
        },
      },
      null,
      { label: "Rename", shortcut: "F2", run: () => void (editing.value = { kind: "rename", key: r.key }) },
      { label: "Move to…", run: () => askMove(r) },
      { label: locked ? "Unlock" : "Lock", run: () => setFolderLocked(path, !locked) },
      null,
      { label: "Delete folder…", shortcut: "Delete", danger: true, run: () => void deleteFolder(path) },
    );
    openMenu({ x, y, label: `Folder ${r.node.name}`, items });
    return;
  }
  const n = r.note;
  const isStarred = starred.value.has(n.id);
  const locked = noteLockedDirectly(n.id);
  items.push(
    { label: "Open", run: () => void openNote(n.id) },
    null,
    { label: "Rename", shortcut: "F2", run: () => void (editing.value = { kind: "rename", key: r.key }) },
    { label: "Move to…", run: () => askMove(r) },
    { label: isStarred ? "Remove star" : "Star", run: () => setStarred(n.id, !isStarred) },
    { label: locked ? "Unlock" : "Lock", run: () => setNoteLocked(n.id, !locked) },
    null,
    { label: "Move to trash", shortcut: "Delete", danger: true, run: () => trashNote(n.id) },
  );
  openMenu({ x, y, label: `Note ${displayTitle(n)}`, items });
}

// ---- dragging ----

export interface DragState {
  key: string;
  item: Dragged;
  label: string;
  x: number;
  y: number;
  // The folder under the pointer that the item would move into ("" for the vault's top), or
  // null where a drop would change nothing.
  target: string | null;
}
export const dragging = signal<DragState | null>(null);

const START_PX = 5;
const OPEN_AFTER_MS = 700;
const EDGE_PX = 28;

// Follows the pointer from a press on a row; past a few pixels it becomes a drag, and letting go
// over a folder moves the row there. Escape cancels.
export function startDrag(down: MouseEvent, r: Row, scroller: HTMLElement): void {
  const item = dragOf(r);
  const label = r.kind === "folder" ? r.node.name : noteStem(r.note.path);
  let started = false;
  let hoverFolder: string | null = null;
  let hoverSince = 0;
  let scrollStep = 0;
  let frame = 0;

  const targetAt = (x: number, y: number): string | null => {
    const el = document.elementFromPoint(x, y) as HTMLElement | null;
    const drop = el?.closest<HTMLElement>("[data-drop]");
    if (!drop || !scroller.contains(drop)) return null;
    const folder = drop.dataset.drop ?? "";
    return dropDestination(item, folder) === null ? null : folder;
  };
  const scroll = () => {
    frame = 0;
    if (!started || scrollStep === 0) return;
    scroller.scrollTop += scrollStep;
    frame = requestAnimationFrame(scroll);
  };
  const onMove = (e: MouseEvent) => {
    if (!started) {
      if (Math.abs(e.clientX - down.clientX) + Math.abs(e.clientY - down.clientY) < START_PX) return;
      started = true;
      document.body.classList.add("dragging-rows");
    }
    const target = targetAt(e.clientX, e.clientY);
    dragging.value = { key: r.key, item, label, x: e.clientX, y: e.clientY, target };
    // A closed folder held under the pointer opens.
    const el = (document.elementFromPoint(e.clientX, e.clientY) as HTMLElement | null)?.closest<HTMLElement>(".tree-row.folder");
    const over = el?.dataset.path ?? null;
    if (over !== hoverFolder) {
      hoverFolder = over;
      hoverSince = performance.now();
    } else if (over && performance.now() - hoverSince > OPEN_AFTER_MS) {
      setExpanded(over, true);
    }
    const box = scroller.getBoundingClientRect();
    scrollStep = e.clientY < box.top + EDGE_PX ? -ROW_STEP : e.clientY > box.bottom - EDGE_PX ? ROW_STEP : 0;
    if (scrollStep !== 0 && !frame) frame = requestAnimationFrame(scroll);
  };
  const end = () => {
    window.removeEventListener("mousemove", onMove, true);
    window.removeEventListener("mouseup", onUp, true);
    window.removeEventListener("keydown", onKey, true);
    if (frame) cancelAnimationFrame(frame);
    document.body.classList.remove("dragging-rows");
    dragging.value = null;
  };
  const onUp = (e: MouseEvent) => {
    const target = started ? targetAt(e.clientX, e.clientY) : null;
    const wasDrag = started;
    end();
    if (!wasDrag) return;
    // The click that follows the release is not a click on the row.
    const swallow = (c: MouseEvent) => {
      c.stopPropagation();
      c.preventDefault();
    };
    window.addEventListener("click", swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener("click", swallow, { capture: true }), 0);
    if (target !== null) void dropOn(item, target);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    end();
  };
  window.addEventListener("mousemove", onMove, true);
  window.addEventListener("mouseup", onUp, true);
  window.addEventListener("keydown", onKey, true);
}

const ROW_STEP = 14;
