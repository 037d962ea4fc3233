// The note list in one of the back end's four orders: rows are fetched a page at a time as they
// come into view, so that every note is in the list without loading all their summaries.
import { signal } from "@preact/signals";
import { commands, type NoteSort, type NoteSummary } from "@velloran/core-bindings";
import { call } from "./call";
import { explainQueryFailure } from "./organizeErrors";
import { onVaultClosed } from "./vault";

export const PAGE = 200;

export type PaneMode = "tree" | "list";
export const paneMode = signal<PaneMode>("tree");
export const listSort = signal<NoteSort>("UpdatedDesc");
// Loaded pages by index; a page being fetched holds null.
export const pages = signal<ReadonlyMap<number, NoteSummary[] | null>>(new Map());
// Counts the times the loaded pages were dropped: a list in view asks for its rows again.
export const listGeneration = signal(0);

export const SORT_LABELS: Record<NoteSort, string> = {
  UpdatedDesc: "Last edited",
  CreatedDesc: "Newest first",
  TitleAsc: "Title",
  WordCountDesc: "Longest first",
};

// A line of the query language narrowing the list ("tag:idea folder:work sort:-words"): while
// it is set, the list shows the notes `query_notes` selects, in its order, instead of the pages.
export const listFilter = signal("");
export interface FilterProblem {
  sentence: string;
  details: string;
}
export const filtered = signal<{ line: string; rows: NoteSummary[]; problem: FilterProblem | null } | null>(null);
let filterSeq = 0;
let filterTimer: ReturnType<typeof setTimeout> | null = null;
const FILTER_PAUSE_MS = 120;

export function setListFilter(line: string): void {
  listFilter.value = line;
  const mine = ++filterSeq;
  if (filterTimer) clearTimeout(filterTimer);
  filterTimer = null;
  if (!line.trim()) {
    filtered.value = null;
    return;
  }
  filterTimer = setTimeout(() => void runFilter(mine, line), FILTER_PAUSE_MS);
}

async function runFilter(mine: number, line: string): Promise<void> {
  filterTimer = null;
  try {
    const rows = await call("query_notes", commands.queryNotes(line));
    if (mine === filterSeq) filtered.value = { line, rows, problem: null };
  } catch (e) {
    if (mine !== filterSeq) return;
    const { sentence, details } = explainQueryFailure("query_notes", e);
    filtered.value = { line, rows: [], problem: { sentence, details } };
  }
}

// The number of rows the list shows: the filter's notes, or every note (`all`).
export const listCount = (all: number): number => filtered.value?.rows.length ?? all;

export function rowAt(i: number): NoteSummary | null | undefined {
  const f = filtered.value;
  if (f) return f.rows[i];
  const p = pages.value.get(Math.floor(i / PAGE));
  return p ? (p[i % PAGE] ?? undefined) : p;
}

// Makes sure the pages holding rows `from` to `to` are loaded or on their way.
export function want(from: number, to: number): void {
  if (filtered.value) return;
  for (let p = Math.floor(Math.max(0, from) / PAGE); p <= Math.floor(Math.max(0, to) / PAGE); p++) {
    if (pages.value.has(p)) continue;
    void load(p);
  }
}

async function load(page: number): Promise<void> {
  const mine = listGeneration.peek();
  const sort = listSort.value;
  pages.value = new Map(pages.value).set(page, null);
  try {
    const rows = await call("notes_list", commands.notesList(sort, PAGE, page * PAGE));
    if (mine !== listGeneration.peek()) return;
    pages.value = new Map(pages.value).set(page, rows);
  } catch {
    if (mine !== listGeneration.peek()) return;
    const next = new Map(pages.value);
    next.delete(page);
    pages.value = next;
  }
}

// Forgets the loaded pages (another order, or the notes changed); the view asks again.
export function resetList(): void {
  pages.value = new Map();
  listGeneration.value++;
  // The notes changed: the filter's answer is asked for again.
  if (listFilter.value.trim()) setListFilter(listFilter.value);
}

export function setListSort(sort: NoteSort): void {
  if (sort === listSort.value) return;
  listSort.value = sort;
  resetList();
}

onVaultClosed(() => {
  listFilter.value = "";
  filterSeq++;
  filtered.value = null;
  resetList();
});
