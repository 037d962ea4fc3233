// The trash: its notes, and restoring or deleting them. Nothing is destroyed without one
// confirmation.
import { signal } from "@preact/signals";
import { commands, type NoteSummary, type TrashEntry } from "@velloran/core-bindings";
import { openNote } from "./buffers";
import { call } from "./call";
import { explain } from "./errors";
import { confirmDanger, toast, toastError } from "./notices";
import { displayTitle, refreshPaths } from "./paths";
import { onVaultClosed, refreshCounts } from "./vault";

export const trashed = signal<TrashEntry[]>([]);
export const trashLoaded = signal(false);

export async function refreshTrash(): Promise<void> {
  try {
    trashed.value = await call("notes_trash", commands.notesTrash());
  } catch (e) {
    toastError(explain(e, "load"));
  } finally {
    trashLoaded.value = true;
  }
}

export async function restoreNote(n: NoteSummary): Promise<void> {
  try {
    await call("note_restore", commands.noteRestore(n.id));
  } catch (e) {
    toastError(explain(e, "restore", displayTitle(n)));
    return;
  }
  await Promise.all([refreshTrash(), refreshPaths(), refreshCounts()]);
  toast(`Restored “${displayTitle(n)}”.`, { action: { label: "Open", run: () => void openNote(n.id) } });
}

export async function purgeNote(n: TrashEntry): Promise<void> {
  const title = displayTitle(n);
  // An entry whose file is gone holds no text to lose: removing it asks nothing.
  if (n.restore !== "Unrestorable" &&
      !(await confirmDanger("Delete for good?", `“${title}” will be deleted from the disk. This cannot be undone.`, "Delete for good"))) return;
  try {
    await call("note_purge", commands.notePurge(n.id));
  } catch (e) {
    toastError(explain(e, "purge", title));
    return;
  }
  await Promise.all([refreshTrash(), refreshCounts()]);
}

export async function emptyTrash(): Promise<void> {
  const n = trashed.value.length;
  if (n === 0) return;
  const what = n === 1 ? "The note in the trash" : `All ${n} notes in the trash`;
  if (!(await confirmDanger("Empty the trash?", `${what} will be deleted from the disk. This cannot be undone.`, "Empty trash"))) return;
  try {
    await call("note_purge_all", commands.notePurgeAll());
  } catch (e) {
    toastError(explain(e, "empty-trash"));
    return;
  }
  await Promise.all([refreshTrash(), refreshCounts()]);
}

onVaultClosed(() => {
  trashed.value = [];
  trashLoaded.value = false;
});
