// The versions of the open note that every save keeps: the list (time and size), the text of
// each, and restoring one as a new save, so that the text it replaces becomes a version too.
import { signal } from "@preact/signals";
import { commands, type NoteHistoryEntry } from "@velloran/core-bindings";
import { bufferText, buffers, openNote, setBufferText } from "./buffers";
import { call } from "./call";
import { explain, type Explained } from "./errors";
import { confirmDanger, toast, toastError } from "./notices";
import { onVaultClosed } from "./vault";
import { activeTab, backToNote, mainView } from "./workspace";

export interface HistoryState {
  noteId: string | null;
  entries: NoteHistoryEntry[];
  loading: boolean;
  error: Explained | null;
}

export const history = signal<HistoryState>({ noteId: null, entries: [], loading: false, error: null });
// The version on show.
export const selectedVersion = signal<number | null>(null);
// Texts of versions read so far (a version never changes).
export const versionTexts = signal<ReadonlyMap<number, string>>(new Map());

const encoder = new TextEncoder();
export const byteSize = (text: string): number => encoder.encode(text).length;

// How a size reads: "812 B", "3.4 KB", "1.2 MB".
export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1_000_000) return `${(bytes / 1000).toFixed(bytes < 10_000 ? 1 : 0)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

const title = (id: string) => buffers.value.get(id)?.title ?? "the note";

// Saves within this long of the newest version add none (the back end's history rule).
const COALESCE_SECONDS = 180;

// Versions' texts are read ahead for the sizes in the list, up to this much in all.
const READ_AHEAD_BYTES = 8_000_000;

export async function loadHistory(id: string): Promise<void> {
  history.value = { ...history.value, noteId: id, loading: true, error: null };
  try {
    const entries = await call("note_history_list", commands.noteHistoryList(id));
    if (activeTab.value !== id) return;
    history.value = { noteId: id, entries, loading: false, error: null };
    if (!entries.some((e) => e.id === selectedVersion.value)) selectedVersion.value = entries[0]?.id ?? null;
    let budget = READ_AHEAD_BYTES;
    for (const e of entries) {
      if (budget <= 0 || history.value.noteId !== id) break;
      const t = await versionText(e.id, id);
      budget -= t?.length ?? 0;
    }
  } catch (e) {
    if (activeTab.value === id) history.value = { noteId: id, entries: [], loading: false, error: explain(e, "history", title(id)) };
  }
}

export async function versionText(entryId: number, noteId: string): Promise<string | null> {
  const known = versionTexts.value.get(entryId);
  if (known !== undefined) return known;
  try {
    const text = await call("note_history_get", commands.noteHistoryGet(entryId));
    const next = new Map(versionTexts.value);
    next.set(entryId, text);
    versionTexts.value = next;
    return text;
  } catch (e) {
    toastError(explain(e, "history", title(noteId)));
    return null;
  }
}

export function openHistory(): void {
  const id = activeTab.value;
  if (!id) {
    toast("Open a note first: the history shows the versions of the note in front.");
    return;
  }
  mainView.value = "history";
  void loadHistory(id);
}

export function closeHistory(): void {
  backToNote();
}

const when = (seconds: number) => new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
export const versionTime = when;
// The same, as its day and its time of day: a narrow list breaks between them, not inside.
export const versionDayAndTime = (seconds: number): [string, string] => {
  const d = new Date(seconds * 1000);
  return [d.toLocaleDateString(undefined, { dateStyle: "medium" }), d.toLocaleTimeString(undefined, { timeStyle: "short" })];
};

// Makes the version the note's text again, as a new save; Undo puts back the text it replaced.
export async function restoreVersion(noteId: string, entry: NoteHistoryEntry): Promise<void> {
  const text = await versionText(entry.id, noteId);
  if (text === null) return;
  if (!buffers.value.has(noteId) && !(await openNote(noteId, { focus: false }))) return;
  const before = bufferText(noteId);
  // A save keeps the text it replaces only when the newest version is three minutes old or
  // more: say so before the current text goes without a version.
  const newest = history.value.noteId === noteId ? history.value.entries[0] : undefined;
  const kept = history.value.entries.some((e) => versionTexts.value.get(e.id) === before);
  if (newest && !kept && Date.now() / 1000 - newest.saved_at < COALESCE_SECONDS) {
    const go = await confirmDanger(
      "Restore without keeping the current text?",
      "The current text is not among the versions, and it will not become one: a save keeps the text it replaces only when the last version is at least three minutes old. After the restore, Undo brings it back for a few seconds.",
      "Restore anyway",
    );
    if (!go) return;
  }
  if (!(await setBufferText(noteId, text))) {
    toast(`The version could not be saved as “${title(noteId)}”: the note's notice says why.`, { tone: "error" });
    return;
  }
  await loadHistory(noteId);
  toast(`Restored the version of ${when(entry.saved_at)}.`, {
    action: {
      label: "Undo",
      run: async () => {
        if (await setBufferText(noteId, before)) void loadHistory(noteId);
      },
    },
  });
}

onVaultClosed(() => {
  history.value = { noteId: null, entries: [], loading: false, error: null };
  selectedVersion.value = null;
  versionTexts.value = new Map();
});
