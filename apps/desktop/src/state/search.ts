// Search as you type: each keystroke asks for the keyword results at once; the meaning search
// ("hybrid", which embeds the query) follows once typing pauses, and its fused ranking replaces
// the keyword one when it arrives. Answers to older queries are dropped.
import { signal } from "@preact/signals";
import { commands, type SearchResult } from "@velloran/core-bindings";
import { call } from "./call";
import { explainQuery, explainQueryFailure } from "./organizeErrors";
import { embed, onVaultClosed } from "./vault";

export const RESULTS = 50;
export const HYBRID_PAUSE_MS = 300;

export interface QueryProblem {
  sentence: string;
  details: string;
  // The part of the query that is wrong, as [start, end) in the text; null when unknown.
  span: [number, number] | null;
}

export interface SearchState {
  query: string;
  results: SearchResult[];
  // Ids that only the meaning search found.
  byMeaning: ReadonlySet<string>;
  phase: "idle" | "keyword" | "hybrid" | "done";
  problem: QueryProblem | null;
}

const empty: SearchState = { query: "", results: [], byMeaning: new Set(), phase: "idle", problem: null };
export const search = signal<SearchState>(empty);

// Whether meaning search can run: a model is there (found, or loaded).
export const meaningSearchOn = (): boolean => embed.value?.model_loaded === true;

// The tokens of a query line with their places, split at white space outside double quotes.
export function tokenSpans(line: string): { text: string; start: number; end: number }[] {
  const out: { text: string; start: number; end: number }[] = [];
  let start = -1;
  let quoted = false;
  for (let i = 0; i <= line.length; i++) {
    const c = line[i];
    if (c === '"') quoted = !quoted;
    const space = c === undefined || (!quoted && /\s/.test(c));
    if (space) {
      if (start >= 0) out.push({ text: line.slice(start, i), start, end: i });
      start = -1;
    } else if (start < 0) start = i;
  }
  return out;
}

// Where in the line the query language's message points: the first token of the kind the
// message is about that holds the value it quotes.
export function problemSpan(line: string, message: string): [number, number] | null {
  const { bad } = explainQuery(message);
  const kind = message.startsWith("日付は")
    ? /^(created|updated)/i
    : message.startsWith("words")
      ? /^words/i
      : message.startsWith("links")
        ? /^links/i
        : message.startsWith("sort")
          ? /^sort:/i
          : message.startsWith("limit")
            ? /^limit:/i
            : null;
  if (!kind) return null;
  const candidates = tokenSpans(line).filter((t) => kind.test(t.text));
  const hit = candidates.find((t) => bad !== null && t.text.toLowerCase().includes(bad.toLowerCase())) ?? candidates[0];
  return hit ? [hit.start, hit.end] : null;
}

let seq = 0;
let hybridTimer: ReturnType<typeof setTimeout> | null = null;

// What the query line has besides filters: the words the keyword and meaning searches look for.
export const freeWords = (line: string): string[] =>
  tokenSpans(line)
    .map((t) => t.text.replace(/"/g, ""))
    .filter((t) => t && !/^(tag|folder|path|title|sort|limit):/i.test(t) && !/^(created|updated|words|links)(>=|<=|>|<)/i.test(t));

export function runSearch(line: string): void {
  const mine = ++seq;
  if (hybridTimer) clearTimeout(hybridTimer);
  hybridTimer = null;
  if (!line.trim()) {
    search.value = { ...empty };
    return;
  }
  search.value = { ...search.value, query: line, phase: "keyword" };
  void ask(mine, line, "keyword");
  if (meaningSearchOn() && freeWords(line).length > 0) {
    hybridTimer = setTimeout(() => {
      hybridTimer = null;
      if (mine === seq) void ask(mine, line, "hybrid");
    }, HYBRID_PAUSE_MS);
  }
}

async function ask(mine: number, line: string, mode: "keyword" | "hybrid"): Promise<void> {
  try {
    const results = await call("search_notes", commands.searchNotes(line, RESULTS, mode));
    if (mine !== seq) return;
    const cur = search.value;
    if (mode === "hybrid") {
      const keyword = new Set(cur.results.map((r) => r.note_id));
      const byMeaning = new Set(results.filter((r) => !keyword.has(r.note_id)).map((r) => r.note_id));
      search.value = { query: line, results, byMeaning, phase: "done", problem: null };
    } else {
      // A hybrid answer for this line may have come first: keep it.
      if (cur.query === line && cur.phase === "done" && cur.byMeaning.size > 0) return;
      const waiting = hybridTimer !== null;
      search.value = { query: line, results, byMeaning: new Set(), phase: waiting ? "hybrid" : "done", problem: null };
    }
  } catch (e) {
    if (mine !== seq) return;
    const { sentence, details, syntax } = explainQueryFailure("search_notes", e);
    if (syntax) {
      if (hybridTimer) clearTimeout(hybridTimer);
      hybridTimer = null;
    }
    search.value = { query: line, results: [], byMeaning: new Set(), phase: "done", problem: { sentence, details, span: syntax ? problemSpan(line, details) : null } };
  }
}

export function clearSearch(): void {
  seq++;
  if (hybridTimer) clearTimeout(hybridTimer);
  hybridTimer = null;
  search.value = { ...empty };
}

onVaultClosed(clearSearch);
