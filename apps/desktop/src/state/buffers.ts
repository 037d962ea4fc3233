// The open notes' buffers and every action that reads, saves, moves or drops them. The editor
// holds the live text (it registers as the text host); this store decides when text goes to
// disk and never drops a buffer whose text is not there, unless the user chose to discard it.
import { effect, signal } from "@preact/signals";
import { commands } from "@velloran/core-bindings";
import {
  decideOnDisk,
  followRename,
  isDirty,
  isSafe,
  newBuffer,
  normalise,
  type BufferState,
} from "./buffer";
import { call } from "./call";
import { explain, toCommandError } from "./errors";
import { ask, toast, toastError } from "./notices";
import { displayTitle, refreshPaths, slugById } from "./paths";
import { holdKeys, releaseKeys } from "./typeahead";
import { refreshCounts, onVaultClosed, onVaultClosing } from "./vault";
import { activeTab, addTab, mainView, removeTab, replaceTab, requestFocus, resetWorkspace, tabs } from "./workspace";

export const buffers = signal<ReadonlyMap<string, BufferState>>(new Map());

// The editor's side: the live text of a buffer it holds, and replacing it (a reload, the
// user's choice in a conflict) so that the caret stays where the text did not change.
export interface TextHost {
  text(id: string): string | undefined;
  replace(id: string, text: string): void;
  forget(id: string): void;
  rename(from: string, to: string): void;
  // Whether the keyboard is in the editor showing this buffer.
  hasFocus(id: string): boolean;
}
let host: TextHost | null = null;
export function setTextHost(h: TextHost | null): void {
  host = h;
}

// Text of buffers the editor has not taken yet.
const loaded = new Map<string, string>();
// Buffers whose caret starts at the end of their text (a note made from a template).
const startAtEnd = new Set<string>();

export const AUTOSAVE_MS = 1000;
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const inflight = new Map<string, Promise<boolean>>();

export function getBuffer(id: string): BufferState | undefined {
  return buffers.value.get(id);
}

export function bufferText(id: string): string {
  return host?.text(id) ?? loaded.get(id) ?? buffers.value.get(id)?.base ?? "";
}

// Puts text into a buffer without it counting as the user's edit: into the editor when it holds
// the buffer, else as the text the editor will start from.
function putText(id: string, text: string): void {
  host?.replace(id, text);
  if (host?.text(id) === undefined) loaded.set(id, text);
}

// The text a newly shown editor starts from, and whether its caret starts at the end.
export function takeLoadedText(id: string): { text: string; atEnd: boolean } {
  const text = loaded.get(id) ?? buffers.value.get(id)?.base ?? "";
  loaded.delete(id);
  const atEnd = startAtEnd.delete(id);
  return { text, atEnd };
}

function put(b: BufferState): void {
  const next = new Map(buffers.value);
  next.set(b.id, b);
  buffers.value = next;
}

function update(id: string, patch: Partial<BufferState>): BufferState | undefined {
  const b = buffers.value.get(id);
  if (!b) return undefined;
  const n = { ...b, ...patch };
  put(n);
  return n;
}

// Whether the keyboard is in the main area (the note, its tab, its buttons) or nowhere: where it
// was before the note in front went away, so it must be put somewhere again.
function keysInMainArea(): boolean {
  const el = typeof document === "undefined" ? null : document.activeElement;
  return !el || el === document.body || !!el.closest(".main-area");
}

function drop(id: string): void {
  const shown = activeTab.value === id && mainView.value === "note" && keysInMainArea();
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.delete(id);
  loaded.delete(id);
  startAtEnd.delete(id);
  host?.forget(id);
  const next = new Map(buffers.value);
  next.delete(id);
  buffers.value = next;
  removeTab(id);
  // The note that takes its place gets the keyboard; with none left, the notes do (the row
  // where it was), never the page's body.
  if (shown) requestFocus(activeTab.value ? "editor" : "list");
}

// Opens a note in its own tab (or shows its tab when it is open). With `caretAtEnd` a note not
// open yet starts with the caret after its text, where a writer goes on (a filled template).
export async function openNote(id: string, options: { focus?: boolean; caretAtEnd?: boolean } = {}): Promise<boolean> {
  if (buffers.value.has(id)) {
    addTab(id);
    if (options.focus !== false) requestFocus("editor");
    return true;
  }
  // What is typed while the note is read belongs to it, not to the list it was picked from.
  if (options.focus !== false) holdKeys();
  try {
    const content = await call("note_read", commands.noteRead(id));
    if (!buffers.value.has(id)) {
      const b = newBuffer(content.id, content.path, displayTitle(content), content.body);
      loaded.set(id, b.base);
      if (options.caretAtEnd) startAtEnd.add(id);
      put(b);
    }
    addTab(id);
    if (options.focus !== false) requestFocus("editor");
    return true;
  } catch (e) {
    releaseKeys();
    toastError(explain(e, "open-note"));
    return false;
  }
}

// The editor changed the buffer's text.
export function edited(id: string): void {
  const b = buffers.value.get(id);
  if (!b) return;
  const wasDirty = isDirty(b);
  b.generation++; // counted in place: a keystroke need not re-render anything
  if (!wasDirty || b.error) put({ ...b });
  scheduleSave(id);
}

function scheduleSave(id: string): void {
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.set(
    id,
    setTimeout(() => {
      timers.delete(id);
      void saveBuffer(id);
    }, AUTOSAVE_MS),
  );
}

// Saves a buffer now. True when its text is on disk afterwards.
export function saveBuffer(id: string): Promise<boolean> {
  const t = timers.get(id);
  if (t) {
    clearTimeout(t);
    timers.delete(id);
  }
  const running = inflight.get(id);
  // A save under way may have taken older text: save again after it.
  const next = (running ?? Promise.resolve(true)).then(() => writeOnce(id));
  const mine = next.finally(() => {
    if (inflight.get(id) === mine) inflight.delete(id);
  });
  inflight.set(id, mine);
  return mine;
}

async function writeOnce(id: string): Promise<boolean> {
  let b = buffers.value.get(id);
  if (!b) return true;
  if (b.disk !== "same") return false;
  if (!isDirty(b) && !b.error) return true;
  const generation = b.generation;
  const text = bufferText(id);
  b = update(id, { saving: true })!;
  try {
    // Another program may have changed the file since it was loaded: never overwrite that.
    const disk = await call("note_read", commands.noteRead(id));
    b = buffers.value.get(id);
    if (!b) return true;
    if (disk.path !== b.path) b = update(id, { path: disk.path })!;
    const decision = decideOnDisk(b, disk.body, () => text);
    if (decision === "conflict") {
      conflictFound(id, normalise(disk.body));
      return false;
    }
    if (decision !== "adopt") {
      const summary = await call("note_write", commands.noteWrite(id, text));
      b = buffers.value.get(id);
      if (!b) return true;
      update(id, { path: summary.path, title: displayTitle(summary) });
    }
    update(id, { saving: false, base: text, savedGeneration: generation, error: null });
    return true;
  } catch (e) {
    const err = toCommandError("note_write", e);
    const current = buffers.value.get(id);
    if (!current) return false;
    const failure = explain(err, "save", current.title);
    const f = { sentence: failure.sentence, action: failure.action, details: failure.details };
    if (err.kind === "NotFound") update(id, { saving: false, disk: "deleted", error: f });
    else update(id, { saving: false, error: f });
    return false;
  }
}

// Saves every buffer that needs it; true when all are on disk.
export async function saveAll(): Promise<boolean> {
  const ids = [...buffers.value.values()].filter((b) => !isSafe(b) || b.error).map((b) => b.id);
  const results = await Promise.all(ids.map((id) => saveBuffer(id)));
  return results.every(Boolean);
}

// Writes the buffer's text as a new note next to the old one: the way out when the note is
// gone or cannot be written. The tab then holds the new note.
export async function saveAsNewNote(id: string): Promise<boolean> {
  const b = buffers.value.get(id);
  if (!b) return false;
  const text = bufferText(id);
  const slash = b.path.lastIndexOf("/");
  const folder = slash > 0 ? b.path.slice(0, slash) : null;
  try {
    const created = await call("note_import", commands.noteImport(`${b.title} (recovered).md`, text, folder));
    const content = await call("note_read", commands.noteRead(created.id));
    const generation = b.generation;
    const n: BufferState = {
      ...newBuffer(created.id, created.path, displayTitle(content), text),
      generation: generation,
      savedGeneration: generation,
    };
    // The editor keeps the text and its history under the new id.
    if (host?.text(id) !== undefined) host.rename(id, created.id);
    else loaded.set(created.id, text);
    loaded.delete(id);
    const t = timers.get(id);
    if (t) clearTimeout(t);
    timers.delete(id);
    const next = new Map(buffers.value);
    next.delete(id);
    next.set(n.id, n);
    buffers.value = next;
    replaceTab(id, created.id);
    void refreshPaths();
    toast(`Saved as the new note “${n.title}”.`);
    return true;
  } catch (e) {
    toastError(explain(e, "save-as-new", b.title));
    return false;
  }
}

// Puts `text` into an open buffer as the user's own edit (a version restored, say) and saves
// it at once; true when it is on disk. The text it replaces becomes a version, as with any save.
export async function setBufferText(id: string, text: string): Promise<boolean> {
  if (!buffers.value.has(id)) return false;
  if (normalise(text) !== bufferText(id)) {
    putText(id, normalise(text));
    edited(id);
  }
  return saveBuffer(id);
}

// After the index was rebuilt every note has a new id: the open buffers follow their notes by
// path (text, editor state and tab kept).
export function followNewIds(idByPath: ReadonlyMap<string, string>): void {
  const next = new Map<string, BufferState>();
  for (const b of buffers.value.values()) {
    const id = idByPath.get(b.path);
    if (!id || id === b.id) {
      next.set(b.id, b);
      continue;
    }
    host?.rename(b.id, id);
    const text = loaded.get(b.id);
    if (text !== undefined) {
      loaded.delete(b.id);
      loaded.set(id, text);
    }
    const t = timers.get(b.id);
    if (t) clearTimeout(t);
    timers.delete(b.id);
    next.set(id, { ...b, id });
    replaceTab(b.id, id);
    if (isDirty(b)) scheduleSave(id);
  }
  buffers.value = next;
}

// The user chose to throw the buffer's unsaved text away.
export function discard(id: string): void {
  drop(id);
}

// The answer to a conflict: the user's text, the file's text, or a merge of both.
export function resolveConflict(id: string, choice: "mine" | "theirs" | { merged: string }): void {
  const b = buffers.value.get(id);
  if (!b || b.theirs === null) return;
  const theirs = b.theirs;
  if (choice === "theirs") {
    putText(id, theirs);
    update(id, { base: theirs, disk: "same", theirs: null, error: null, savedGeneration: b.generation });
    requestFocus("editor");
    return;
  }
  if (typeof choice === "object") putText(id, choice.merged);
  // The file's text becomes what the buffer was loaded from, so the next save writes the
  // user's text over it knowingly.
  const n = update(id, { base: theirs, disk: "same", theirs: null, error: null, generation: b.generation + 1 });
  if (n) void saveBuffer(id);
  requestFocus("editor");
}

// Closes a tab; asks first when its text is not on disk.
export async function closeTab(id: string): Promise<void> {
  const b = buffers.value.get(id);
  if (!b) return removeTab(id);
  if (!isSafe(b) || b.error) await saveBuffer(id);
  const now = buffers.value.get(id);
  if (now && (!isSafe(now) || now.error)) {
    const answer = await ask({
      title: "Close without saving?",
      message: `“${now.title}” has text that is not saved. If you close it, that text is lost.`,
      choices: [
        { id: "keep", label: "Keep it open", tone: "primary" },
        { id: "discard", label: "Discard the text", tone: "danger" },
      ],
      cancel: "keep",
    });
    if (answer !== "discard") return;
  }
  drop(id);
}

// Moves a note to the trash, with Undo. Unsaved text is saved first, so the trash holds it.
export async function trashNote(id: string): Promise<void> {
  const b = buffers.value.get(id);
  const slug = slugById.peek().get(id);
  const title = b?.title ?? (slug ? displayTitle(slug) : "the note");
  if (b && (!isSafe(b) || b.error) && !(await saveBuffer(id))) {
    toast(`“${title}” has text that could not be saved, so it was not moved to the trash.`, { tone: "error" });
    return;
  }
  try {
    await call("note_delete", commands.noteDelete(id));
  } catch (e) {
    toastError(explain(e, "trash", title));
    return;
  }
  if (b) drop(id);
  void refreshPaths();
  void refreshCounts();
  toast(`Moved “${title}” to the trash.`, {
    action: {
      label: "Undo",
      run: async () => {
        try {
          await call("note_restore", commands.noteRestore(id));
          await refreshPaths();
          void refreshCounts();
          await openNote(id);
        } catch (e) {
          toastError(explain(e, "restore", title));
        }
      },
    },
  });
}

// Unsaved text and a different file: nothing is saved until the user chooses. Someone typing
// into the note goes on typing into their side of the comparison, which takes the held keys.
function conflictFound(id: string, theirs: string): void {
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.delete(id);
  if (host?.hasFocus(id)) holdKeys();
  update(id, { saving: false, disk: "changed", theirs });
}

// The user's side of a conflict as they edit it: it is the buffer's text, so that it outlives
// the comparison (a switch of tabs, a newer change on disk) and the window's close asks for it.
export function conflictDraft(id: string, text: string): void {
  if (buffers.value.get(id)?.disk === "changed") putText(id, text);
}

// Reads a buffer's file again after an outside change and applies the decision.
async function recheck(id: string): Promise<void> {
  const b = buffers.value.get(id);
  if (!b || b.saving) return;
  try {
    const disk = await call("note_read", commands.noteRead(id));
    const now = buffers.value.get(id);
    if (!now) return;
    // A save landed while the file was read: the answer may hold the text from before it, which
    // must not replace the saved one. Read again once the save is done.
    if (now.saving || now.base !== b.base) {
      void (inflight.get(id) ?? Promise.resolve()).then(() => recheck(id));
      return;
    }
    if (disk.path !== now.path) update(id, { path: disk.path, title: displayTitle(disk) });
    const current = buffers.value.get(id)!;
    const decision = decideOnDisk(current, disk.body, () => bufferText(id));
    const text = normalise(disk.body);
    if (decision === "reload") {
      putText(id, text);
      update(id, { base: text, savedGeneration: current.generation, disk: "same", theirs: null });
    } else if (decision === "adopt") {
      update(id, { base: text, savedGeneration: current.generation, disk: "same", theirs: null, error: null });
    } else if (decision === "conflict") {
      conflictFound(id, text);
    }
  } catch (e) {
    if (toCommandError("note_read", e).kind === "NotFound") goneOnDisk(id);
  }
}

function goneOnDisk(id: string): void {
  const b = buffers.value.get(id);
  if (!b) return;
  if (isSafe(b) && !b.error) {
    drop(id);
    toast(`“${b.title}” was deleted outside Velloran.`);
    return;
  }
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.delete(id);
  update(id, { disk: "deleted", theirs: null });
}

export interface VaultChange {
  inserted: string[];
  updated: string[];
  deleted: string[];
  renamed: { from: string; to: string }[];
}

// "vault://changed": buffers follow moves, reload or ask on changes, keep their text when the
// note is gone.
export function vaultChanged(change: VaultChange): void {
  const touched = new Set([...change.inserted, ...change.updated]);
  const gone = new Set(change.deleted);
  for (const b of [...buffers.value.values()]) {
    const moved = followRename(b.path, change.renamed);
    if (moved !== b.path) update(b.id, { path: moved });
    if (touched.has(moved) || moved !== b.path || gone.has(b.path)) void recheck(b.id);
  }
}

// A note that this window renamed or moved (no event comes for it): its buffer follows, with the
// new title when the rename gave one.
export function noteMoved(id: string, path: string, title?: string): void {
  if (buffers.value.has(id)) update(id, title === undefined ? { path } : { path, title });
}

// Asks whether to go on although these buffers' text is not on disk; true to discard it.
export async function askToDiscard(unsafe: BufferState[], message: string, keepLabel: string, discardLabel: string): Promise<boolean> {
  const answer = await ask({
    title: unsafe.length === 1 ? "A note is not saved" : "Some notes are not saved",
    message,
    items: unsafe.map((b) => b.title),
    choices: [
      { id: "keep", label: keepLabel, tone: "primary" },
      { id: "discard", label: discardLabel, tone: "danger" },
    ],
    cancel: "keep",
  });
  return answer === "discard";
}

// Before the vault closes: every buffer safe, or the user's word.
async function beforeClose(): Promise<boolean> {
  await saveAll();
  const unsafe = unsafeBuffers();
  if (unsafe.length === 0) return true;
  return askToDiscard(unsafe, "These notes have text that is not on disk. Closing the vault now loses it.", "Keep the vault open", "Close and discard");
}

onVaultClosing(beforeClose);
onVaultClosed(() => {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  for (const id of buffers.value.keys()) host?.forget(id);
  loaded.clear();
  startAtEnd.clear();
  buffers.value = new Map();
  resetWorkspace();
});

// Every buffer whose text is not on disk (for the close of the window).
export function unsafeBuffers(): BufferState[] {
  return [...buffers.value.values()].filter((b) => !isSafe(b) || !!b.error);
}

// Leaving a tab (for another tab, the trash or no tab) saves it at once.
let shown: string | null = null;
effect(() => {
  const now = mainView.value === "note" ? activeTab.value : null;
  const left = shown;
  shown = now;
  if (left && left !== now) {
    const b = buffers.peek().get(left);
    if (b && (!isSafe(b) || b.error)) void saveBuffer(left);
  }
});

export function activeBuffer(): BufferState | undefined {
  return activeTab.value ? buffers.value.get(activeTab.value) : undefined;
}

export { tabs };
