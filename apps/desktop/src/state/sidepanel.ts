// The side panel's data for the note in front: the notes that link to it (with the lines that
// link), the notes related by meaning, its frontmatter, and the reading of its live text
// (outline, outgoing links, inline tags). Loaded only while the panel shows, refreshed when the
// note, the vault's notes or the embeddings change.
import { computed, effect, signal } from "@preact/signals";
import { commands, type NoteSummary } from "@velloran/core-bindings";
import { bufferText, buffers } from "./buffers";
import { call } from "./call";
import { explain, type Explained } from "./errors";
import { frontmatterTags, inlineTags, linkingLines, outgoingLinks, outline, type Heading, type OutgoingLink } from "./noteText";
import { slugById, slugs } from "./paths";
import { embed, onVaultClosed } from "./vault";
import { activeTab, mainView, sidePanelOpen } from "./workspace";

export interface Backlink {
  note: NoteSummary;
  lines: string[];
}

export interface Loaded<T> {
  noteId: string | null;
  value: T;
  loading: boolean;
  error: Explained | null;
}

const empty = <T>(value: T): Loaded<T> => ({ noteId: null, value, loading: false, error: null });

export const backlinks = signal<Loaded<Backlink[]>>(empty([]));
export const related = signal<Loaded<NoteSummary[]>>(empty([]));
export const frontmatter = signal<Loaded<Record<string, unknown> | null>>(empty(null));

// Bumped by the editor (after a pause in typing) so that the text's reading follows edits.
export const textVersion = signal(0);
export function noteTextChanged(): void {
  textVersion.value++;
}

// A request to show a line of a note in the editor (the outline's headings).
export const jumpRequest = signal<{ noteId: string; line: number; n: number } | null>(null);
export function jumpToLine(noteId: string, line: number): void {
  jumpRequest.value = { noteId, line, n: (jumpRequest.value?.n ?? 0) + 1 };
}

// The note the panel is about: the active tab while a note shows.
export const panelNote = computed(() => (sidePanelOpen.value && mainView.value === "note" ? activeTab.value : null));

export interface TextReading {
  headings: Heading[];
  links: OutgoingLink[];
  tags: string[];
}

// The live text's outline, outgoing links and inline tags.
export const reading = computed<TextReading>(() => {
  const id = panelNote.value;
  void textVersion.value;
  const b = id ? buffers.value.get(id) : undefined;
  if (!id || !b) return { headings: [], links: [], tags: [] };
  void b.base;
  const text = bufferText(id);
  return { headings: outline(text), links: outgoingLinks(text, slugs.value), tags: inlineTags(text) };
});

// Every tag of the note: the frontmatter's, then the inline ones not already listed.
export const noteTags = computed(() => {
  const out = new Map<string, string>();
  for (const t of [...frontmatterTags(frontmatter.value.value), ...reading.value.tags]) {
    if (!out.has(t.toLowerCase())) out.set(t.toLowerCase(), t);
  }
  return [...out.values()];
});

const BACKLINKS_WITH_LINES = 40;
// Lines of a linking note, kept while its text is the same (by updated time).
const lineCache = new Map<string, { updated: number; targetId: string; lines: string[] }>();

async function loadBacklinks(id: string): Promise<void> {
  backlinks.value = { ...backlinks.value, noteId: id, loading: true, error: null };
  try {
    const list = await call("note_backlinks", commands.noteBacklinks(id));
    const target = slugById.value.get(id);
    const out: Backlink[] = list.map((note) => ({ note, lines: [] }));
    if (panelNote.value !== id) return;
    backlinks.value = { noteId: id, value: out, loading: false, error: null };
    if (!target) return;
    await Promise.all(
      out.slice(0, BACKLINKS_WITH_LINES).map(async (b) => {
        const key = b.note.id;
        const hit = lineCache.get(key);
        if (hit && hit.updated === b.note.updated_at && hit.targetId === id) {
          b.lines = hit.lines;
          return;
        }
        try {
          const text = (await call("note_read", commands.noteRead(key))).body;
          b.lines = linkingLines(text, target, slugs.value);
          lineCache.set(key, { updated: b.note.updated_at, targetId: id, lines: b.lines });
        } catch {
          // the entry stays without its line
        }
      }),
    );
    if (panelNote.value === id) backlinks.value = { noteId: id, value: [...out], loading: false, error: null };
  } catch (e) {
    if (panelNote.value === id) backlinks.value = { noteId: id, value: [], loading: false, error: explain(e, "load") };
  }
}

const RELATED_LIMIT = 10;

async function loadRelated(id: string): Promise<void> {
  if ((embed.value?.active ?? 0) === 0) {
    related.value = { noteId: id, value: [], loading: false, error: null };
    return;
  }
  related.value = { ...related.value, noteId: id, loading: true, error: null };
  try {
    const list = await call("note_related", commands.noteRelated(id, RELATED_LIMIT));
    if (panelNote.value === id) related.value = { noteId: id, value: list, loading: false, error: null };
  } catch (e) {
    if (panelNote.value === id) related.value = { noteId: id, value: [], loading: false, error: explain(e, "load") };
  }
}

async function loadFrontmatter(id: string): Promise<void> {
  try {
    const content = await call("note_read", commands.noteRead(id));
    let value: Record<string, unknown> | null = null;
    if (content.frontmatter_json) {
      const parsed: unknown = JSON.parse(content.frontmatter_json);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) value = parsed as Record<string, unknown>;
    }
    if (panelNote.value === id) frontmatter.value = { noteId: id, value, loading: false, error: null };
  } catch (e) {
    if (panelNote.value === id) frontmatter.value = { noteId: id, value: null, loading: false, error: explain(e, "load") };
  }
}

const timers: Record<string, ReturnType<typeof setTimeout> | undefined> = {};
function soon(key: string, run: () => void, ms = 250): void {
  clearTimeout(timers[key]);
  timers[key] = setTimeout(run, ms);
}

// The panel loads for the note in front; the vault's notes changing (a save elsewhere, a
// rename, a link made) reloads the backlinks, new embeddings the related notes, and a save of
// the note its frontmatter.
effect(() => {
  const id = panelNote.value;
  void slugs.value;
  if (!id) return;
  soon("backlinks", () => void loadBacklinks(id));
});
effect(() => {
  const id = panelNote.value;
  const active = embed.value?.active ?? 0;
  if (!id) return;
  void active;
  soon("related", () => void loadRelated(id), 400);
});
effect(() => {
  const id = panelNote.value;
  const base = id ? buffers.value.get(id)?.base : undefined;
  if (!id) return;
  void base;
  soon("frontmatter", () => void loadFrontmatter(id));
});

onVaultClosed(() => {
  lineCache.clear();
  backlinks.value = empty([]);
  related.value = empty([]);
  frontmatter.value = empty(null);
});
