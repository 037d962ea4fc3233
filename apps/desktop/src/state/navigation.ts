// The actions of finding and organising notes (switcher, search, palette, the tree's actions on
// the open note) and moving the keyboard between the window's panes.
import { registerActions } from "./actions";
import { activeBuffer } from "./buffers";
import { paneMode } from "./noteList";
import { openOverlay } from "./overlay";
import { slugById } from "./paths";
import { showTags } from "./tags";
import { editing, newNoteIn, noteLockedDirectly, reveal, setExpanded, setNoteLocked, setStarred, starred, treeCursor } from "./tree";
import { noteStem } from "./treeModel";
import { phase } from "./vault";
import { activeTab, mainView, requestFocus } from "./workspace";

const vaultOpen = () => phase.value === "open";
const hasNote = () => vaultOpen() && !!activeTab.value && mainView.value === "note";

// The panes in the order F6 visits them.
const PANES = [".left-pane", ".main-area", ".side-panel"];

function focusPane(step: number): void {
  const panes = PANES.map((sel) => document.querySelector<HTMLElement>(sel)).filter((p): p is HTMLElement => !!p);
  if (panes.length === 0) return;
  const here = panes.findIndex((p) => p.contains(document.activeElement));
  const next = panes[(here + step + panes.length) % panes.length]!;
  if (next.matches(".left-pane")) return requestFocus("list");
  if (next.matches(".main-area") && activeTab.value && mainView.value === "note") return requestFocus("editor");
  const target = next.querySelector<HTMLElement>("[tabindex='0'], button, input, select, textarea, a[href]");
  (target ?? next).focus();
}

// Shows the open note's row in the tree, with the keyboard on it.
function showInTree(): void {
  const b = activeBuffer();
  if (!b) return;
  paneMode.value = "tree";
  reveal(b.path);
  treeCursor.value = `n:${b.id}`;
  requestFocus("list");
}

export function installNavigationActions(): void {
  registerActions([
    { id: "go.switcher", label: "Go to note…", shortcut: "Mod+O", global: true, enabled: vaultOpen, run: () => openOverlay({ kind: "switcher" }) },
    { id: "go.search", label: "Search notes", shortcut: "Mod+K", global: true, enabled: vaultOpen, run: () => openOverlay({ kind: "search" }) },
    { id: "go.palette", label: "Command palette", shortcut: "Mod+P", global: true, enabled: vaultOpen, run: () => openOverlay({ kind: "palette" }) },
    { id: "pane.next", label: "Focus next pane", shortcut: "F6", global: true, run: () => focusPane(1) },
    { id: "pane.previous", label: "Focus previous pane", shortcut: "Shift+F6", global: true, run: () => focusPane(-1) },
    { id: "tree.reveal", label: "Show note in folders", enabled: hasNote, run: showInTree },
    { id: "tree.folders", label: "Show notes as folders", enabled: vaultOpen, run: () => void ((paneMode.value = "tree"), requestFocus("list")) },
    { id: "tree.list", label: "Show notes as a sorted list", enabled: vaultOpen, run: () => void ((paneMode.value = "list"), requestFocus("list")) },
    { id: "tree.tags", label: "Show tags", enabled: vaultOpen, run: showTags },
    {
      id: "folder.new",
      label: "New folder",
      enabled: vaultOpen,
      run: () => {
        paneMode.value = "tree";
        const b = activeBuffer();
        const parent = b && b.path.includes("/") ? b.path.slice(0, b.path.lastIndexOf("/")) : "";
        if (parent) setExpanded(parent, true);
        editing.value = { kind: "new-folder", parent };
      },
    },
    {
      id: "note.new-in-folder",
      label: "New note in this folder",
      enabled: hasNote,
      run: () => {
        const b = activeBuffer();
        if (b) void newNoteIn(b.path.includes("/") ? b.path.slice(0, b.path.lastIndexOf("/")) : "");
      },
    },
    {
      id: "note.rename",
      label: "Rename note",
      enabled: hasNote,
      run: () => {
        const b = activeBuffer();
        if (!b) return;
        showInTree();
        editing.value = { kind: "rename", key: `n:${b.id}` };
      },
    },
    {
      id: "note.move",
      label: "Move note to folder…",
      enabled: hasNote,
      run: () => {
        const b = activeBuffer();
        if (b) openOverlay({ kind: "move", item: { kind: "note", id: b.id, path: b.path }, label: noteStem(b.path) });
      },
    },
    {
      id: "note.star",
      label: "Star or unstar note",
      enabled: hasNote,
      run: () => {
        const b = activeBuffer();
        if (b && slugById.value.has(b.id)) void setStarred(b.id, !starred.value.has(b.id));
      },
    },
    {
      id: "note.lock",
      label: "Lock or unlock note",
      enabled: hasNote,
      run: () => {
        const b = activeBuffer();
        if (b) void setNoteLocked(b.id, !noteLockedDirectly(b.id));
      },
    },
  ]);
}
