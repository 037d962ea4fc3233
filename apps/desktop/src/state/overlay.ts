// The window's one overlay at a time: the quick switcher, the search, the command palette or the
// folder chooser of a move. Actions open them; the overlay views draw them.
import { effect, signal } from "@preact/signals";
import { holdKeys } from "./typeahead";
import { onVaultClosed } from "./vault";
import { activeTab } from "./workspace";
import type { Dragged } from "./treeModel";

export type Overlay =
  | { kind: "switcher"; query?: string }
  | { kind: "search"; query?: string }
  | { kind: "palette" }
  | { kind: "move"; item: Dragged; label: string }
  | null;

export const overlay = signal<Overlay>(null);
let returnFocus: HTMLElement | null = null;

export function openOverlay(o: Exclude<Overlay, null>): void {
  if (!overlay.value) returnFocus = document.activeElement as HTMLElement | null;
  // Until the overlay's field is there, what is typed is its query, not text of the note behind.
  holdKeys();
  overlay.value = o;
}

// Closes the overlay; the keyboard goes back where it was unless the chosen action moved it.
export function closeOverlay(restoreFocus = true): void {
  overlay.value = null;
  const to = returnFocus;
  returnFocus = null;
  if (restoreFocus && to && document.contains(to)) to.focus();
}

// The notes opened lately, newest first: what the switcher offers before anything is typed.
export const recentlyOpened = signal<string[]>([]);
effect(() => {
  const id = activeTab.value;
  if (!id) return;
  const before = recentlyOpened.peek();
  if (before[0] === id) return;
  recentlyOpened.value = [id, ...before.filter((x) => x !== id)].slice(0, 20);
});
onVaultClosed(() => {
  recentlyOpened.value = [];
});
