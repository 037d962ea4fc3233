// The index of every live note's id, path and title (the whole vault, no cap): what the note
// list shows, what wikilinks resolve against and what "[[" completes from.
import { computed, signal } from "@preact/signals";
import { commands, type NoteSlug } from "@velloran/core-bindings";
import { call } from "./call";
import { onVaultClosed, onVaultOpened } from "./vault";

export const slugs = signal<NoteSlug[]>([]);
export const pathsLoaded = signal(false);
export const pathsError = signal<unknown>(null);

export const slugById = computed(() => new Map(slugs.value.map((s) => [s.id, s])));

let seq = 0;
export async function refreshPaths(): Promise<void> {
  const mine = ++seq;
  try {
    const list = await call("notes_paths", commands.notesPaths());
    if (mine !== seq) return;
    slugs.value = list;
    pathsError.value = null;
  } catch (e) {
    if (mine === seq) pathsError.value = e;
  } finally {
    if (mine === seq) pathsLoaded.value = true;
  }
}

onVaultOpened(refreshPaths);
onVaultClosed(() => {
  seq++;
  slugs.value = [];
  pathsLoaded.value = false;
  pathsError.value = null;
});

// The title to show for a note: its stored title, else its file name without ".md".
export function displayTitle(s: { title: string; path: string }): string {
  if (s.title) return s.title;
  const name = s.path.slice(s.path.lastIndexOf("/") + 1);
  return name.replace(/(\.md)+$/i, "") || s.path;
}
