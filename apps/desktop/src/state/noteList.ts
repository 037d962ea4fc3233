// The note list in one of the back end's four orders: rows are fetched a page at a time as they
// come into view, so that every note is in the list without loading all their summaries.
import { signal } from "@preact/signals";
import { commands, type NoteSort, type NoteSummary } from "@velloran/core-bindings";
import { call } from "./call";
import { onVaultClosed } from "./vault";

export const PAGE = 200;

export type PaneMode = "tree" | "list";
export const paneMode = signal<PaneMode>("tree");
export const listSort = signal<NoteSort>("UpdatedDesc");
// Loaded pages by index; a page being fetched holds null.
export const pages = signal<ReadonlyMap<number, NoteSummary[] | null>>(new Map());
let generation = 0;

export const SORT_LABELS: Record<NoteSort, string> = {
  UpdatedDesc: "Last edited",
  CreatedDesc: "Newest first",
  TitleAsc: "Title",
  WordCountDesc: "Longest first",
};

export function rowAt(i: number): NoteSummary | null | undefined {
  const p = pages.value.get(Math.floor(i / PAGE));
  return p ? (p[i % PAGE] ?? undefined) : p;
}

// Makes sure the pages holding rows `from` to `to` are loaded or on their way.
export function want(from: number, to: number): void {
  for (let p = Math.floor(Math.max(0, from) / PAGE); p <= Math.floor(Math.max(0, to) / PAGE); p++) {
    if (pages.value.has(p)) continue;
    void load(p);
  }
}

async function load(page: number): Promise<void> {
  const mine = generation;
  const sort = listSort.value;
  pages.value = new Map(pages.value).set(page, null);
  try {
    const rows = await call("notes_list", commands.notesList(sort, PAGE, page * PAGE));
    if (mine !== generation) return;
    pages.value = new Map(pages.value).set(page, rows);
  } catch {
    if (mine !== generation) return;
    const next = new Map(pages.value);
    next.delete(page);
    pages.value = next;
  }
}

// Forgets the loaded pages (another order, or the notes changed); the view asks again.
export function resetList(): void {
  generation++;
  pages.value = new Map();
}

export function setListSort(sort: NoteSort): void {
  if (sort === listSort.value) return;
  listSort.value = sort;
  resetList();
}

onVaultClosed(resetList);
