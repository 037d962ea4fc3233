// The model of an open note's buffer and the decisions around it, kept free of the editor and
// the back end so that they can be reasoned about and tested alone.
//
// The rule: a buffer's text is dropped only when it is on disk or the user chose to discard it.

export type DiskState =
  | "same" // the file holds `base`, as far as we know
  | "changed" // another program changed the file while the buffer had unsaved text
  | "deleted"; // the note left the vault (deleted on disk, or trashed elsewhere)

export interface SaveFailure {
  sentence: string;
  action: string;
  details: string;
}

export interface BufferState {
  id: string;
  path: string;
  title: string;
  // The text the buffer was loaded from or last saved as, with LF line ends.
  base: string;
  // Edits since the last load or save; a save that started at generation g leaves the buffer
  // clean only when no edit came after it.
  generation: number;
  savedGeneration: number;
  saving: boolean;
  error: SaveFailure | null;
  disk: DiskState;
  // The file's text when `disk` is "changed".
  theirs: string | null;
}

export function newBuffer(id: string, path: string, title: string, body: string): BufferState {
  return {
    id,
    path,
    title,
    base: normalise(body),
    generation: 0,
    savedGeneration: 0,
    saving: false,
    error: null,
    disk: "same",
    theirs: null,
  };
}

// Line ends as the editor holds them: the back end keeps a file's CR LF when it writes.
export function normalise(text: string): string {
  return text.includes("\r") ? text.replace(/\r\n?/g, "\n") : text;
}

export const isDirty = (b: BufferState): boolean => b.generation !== b.savedGeneration;

// Whether the buffer may be closed without asking: nothing of its text would be lost.
export const isSafe = (b: BufferState): boolean => !isDirty(b) && !b.saving && b.disk === "same";

// What to do when the file's text is read again (an outside change, or the check before a
// save): `current` is the editor's text.
export type DiskDecision =
  | "none" // the file holds what we loaded: nothing changed
  | "adopt" // the file already holds the editor's text: the buffer is clean now
  | "reload" // a clean buffer takes the new text
  | "conflict"; // unsaved text and a different file: the user chooses

export function decideOnDisk(b: BufferState, diskText: string, current: () => string): DiskDecision {
  const disk = normalise(diskText);
  if (disk === b.base) return "none";
  if (!isDirty(b)) return "reload";
  return disk === current() ? "adopt" : "conflict";
}

// The edit that turns `from` into `to` touching only what differs, so that a reloaded buffer
// keeps the caret and scroll position wherever the text did not change.
export function minimalChange(from: string, to: string): { from: number; to: number; insert: string } | null {
  if (from === to) return null;
  const max = Math.min(from.length, to.length);
  let start = 0;
  while (start < max && from.charCodeAt(start) === to.charCodeAt(start)) start++;
  let endFrom = from.length;
  let endTo = to.length;
  while (endFrom > start && endTo > start && from.charCodeAt(endFrom - 1) === to.charCodeAt(endTo - 1)) {
    endFrom--;
    endTo--;
  }
  // Never split a surrogate pair.
  if (start > 0 && isHighSurrogate(from.charCodeAt(start - 1))) start--;
  if (endFrom < from.length && isLowSurrogate(from.charCodeAt(endFrom))) {
    endFrom++;
    endTo++;
  }
  return { from: start, to: endFrom, insert: to.slice(start, endTo) };
}

const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;

// What the window's close (or the vault's close) needs: the buffers to save first, and those
// that cannot be saved without the user's choice.
export interface ClosePlan {
  save: string[];
  blocked: string[];
}

export function closePlan(buffers: Iterable<BufferState>): ClosePlan {
  const plan: ClosePlan = { save: [], blocked: [] };
  for (const b of buffers) {
    if (b.disk !== "same") {
      if (isDirty(b) || b.disk === "changed") plan.blocked.push(b.id);
    } else if (isDirty(b) || b.saving || b.error) {
      plan.save.push(b.id);
    }
  }
  return plan;
}

// A vault path's rename applied to an open buffer's path: the note itself, or a folder above it.
export function followRename(path: string, renames: { from: string; to: string }[]): string {
  for (const r of renames) {
    if (r.from === path) return r.to;
    if (path.startsWith(r.from + "/")) return r.to + path.slice(r.from.length);
  }
  return path;
}
