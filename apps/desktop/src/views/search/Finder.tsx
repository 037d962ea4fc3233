// The quick switcher (Ctrl+O: notes by name, fuzzy) and the search (Ctrl+K: the same name
// matches first, then the notes whose text matches, keyword results at once and meaning results
// merged when they come). The query language works in the search; a part it cannot read is
// underlined where it stands, with a sentence saying why.
import type { NoteSlug, SearchResult } from "@velloran/core-bindings";
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { openNote } from "../../state/buffers";
import { newNote } from "../../state/commands";
import { fuzzyMatch, matchedRanges, prepare, wordRanges, type Prepared } from "../../state/fuzzy";
import { closeOverlay, overlay, recentlyOpened } from "../../state/overlay";
import { displayTitle, slugById, slugs } from "../../state/paths";
import { clearSearch, freeWords, meaningSearchOn, runSearch, search } from "../../state/search";
import { reveal } from "../../state/tree";
import { noteStem, parentOf } from "../../state/treeModel";
import { embed } from "../../state/vault";
import { holdKeys } from "../../state/typeahead";
import { Details } from "../../ui/Details";
import { Highlight } from "../../ui/Highlight";
import { PickerBox, PickerOption, usePickerText } from "../../ui/PickerBox";

const NAME_MATCHES = { switcher: 50, search: 5 };

// The prepared haystack of the current note index, made once per index.
let preparedFor: readonly NoteSlug[] | null = null;
let prepared: Prepared[] = [];
function haystack(list: readonly NoteSlug[]): Prepared[] {
  if (preparedFor !== list) {
    prepared = list.map((s) => prepare({ title: displayTitle(s), path: s.path }));
    preparedFor = list;
  }
  return prepared;
}

type Choice =
  | { kind: "note"; slug: NoteSlug }
  | { kind: "hit"; hit: SearchResult; byMeaning: boolean }
  | { kind: "create"; title: string };

function MeaningHint() {
  const e = embed.value;
  if (!e) return null;
  if (!e.model_loaded) {
    return (
      <p class="picker-hint" id="meaning-off">
        Meaning search is off: no embedding model is installed, so only words are matched. To turn it on, put the “embeddinggemma” folder
        (model_q4.onnx and tokenizer.json) into “resources” next to the Velloran program, then restart Velloran.
      </p>
    );
  }
  if (e.pending > 0) return <p class="picker-hint">Meaning search is still reading the vault: {e.pending.toLocaleString()} passages to go.</p>;
  return null;
}

export default function Finder() {
  const o = overlay.value;
  const kind = o?.kind === "search" ? "search" : "switcher";
  const [query, setQuery, typedAhead] = usePickerText(o && "query" in o ? (o.query ?? "") : "");
  const [cursor, setCursor] = useState(0);
  const keyAt = useRef<number | null>(null);
  const list = slugs.value;
  const s = search.value;

  useEffect(() => {
    if (kind === "search") runSearch(query);
    return () => clearSearch();
  }, []);

  const words = kind === "search" ? freeWords(query) : query.trim() ? [query] : [];
  const nameQuery = words.join(" ");
  const names = useMemo(() => {
    if (!nameQuery.trim()) return [];
    const hay = haystack(list);
    return fuzzyMatch(nameQuery, hay, NAME_MATCHES[kind]).map((m) => list[m.index]!);
  }, [nameQuery, list, kind]);

  const choices: Choice[] = useMemo(() => {
    const out: Choice[] = [];
    if (kind === "switcher" && !query.trim()) {
      const byId = slugById.value;
      for (const id of recentlyOpened.value) {
        const sl = byId.get(id);
        if (sl) out.push({ kind: "note", slug: sl });
      }
      return out;
    }
    for (const n of names) out.push({ kind: "note", slug: n });
    if (kind === "search" && s.query === query) {
      const shown = new Set(names.map((n) => n.id));
      for (const h of s.results) if (!shown.has(h.note_id)) out.push({ kind: "hit", hit: h, byMeaning: s.byMeaning.has(h.note_id) });
    }
    const title = query.trim();
    if (kind === "switcher" && title && !names.some((n) => displayTitle(n).toLowerCase() === title.toLowerCase())) out.push({ kind: "create", title });
    return out;
  }, [names, s, query, kind, recentlyOpened.value]);

  useEffect(() => setCursor(0), [query]);

  // For the speed benchmark: from the keystroke to the painted keyword results.
  useLayoutEffect(() => {
    if (kind !== "search" || keyAt.current === null || s.query !== query || s.phase === "keyword") return;
    const start = keyAt.current;
    keyAt.current = null;
    requestAnimationFrame(() => setTimeout(() => performance.measure("search:keystroke-to-results", { start, end: performance.now() }), 0));
  }, [s]);

  const pick = (i: number, e: KeyboardEvent | MouseEvent) => {
    const c = choices[i];
    if (!c) return;
    const focus = !(e as KeyboardEvent).shiftKey;
    // What is typed while the note opens belongs to that note.
    if (focus) holdKeys();
    closeOverlay(false);
    if (c.kind === "create") {
      void newNote(c.title);
      return;
    }
    const id = c.kind === "note" ? c.slug.id : c.hit.note_id;
    const path = c.kind === "note" ? c.slug.path : c.hit.note_path;
    reveal(path);
    void openNote(id, { focus });
  };

  const problem = kind === "search" && s.query === query ? s.problem : null;
  const decor =
    problem?.span && problem.span[1] <= query.length ? (
      <>
        {query.slice(0, problem.span[0])}
        <span class="query-error">{query.slice(problem.span[0], problem.span[1])}</span>
        {query.slice(problem.span[1])}
      </>
    ) : null;

  const busy = kind === "search" && query.trim() !== "" && (s.query !== query || s.phase === "keyword");
  const hits = choices.filter((c) => c.kind === "hit").length;
  // Notes found only by meaning do not hold the words: their group says so.
  const onlyByMeaning = hits > 0 && choices.every((c) => c.kind !== "hit" || c.byMeaning);
  const firstHit = choices.findIndex((c) => c.kind === "hit");
  const firstName = choices.findIndex((c) => c.kind === "note");
  const label = kind === "search" ? "Search notes" : "Go to note";
  return (
    <PickerBox
      id="finder"
      label={label}
      placeholder={kind === "search" ? "Search notes — words, or tag: folder: title: created> sort:" : "Go to a note by name"}
      value={query}
      typedAhead={typedAhead}
      onInput={(v) => {
        setQuery(v);
        if (kind === "search") runSearch(v);
      }}
      onKeyDown={(e) => {
        if (e.key.length === 1 || e.key === "Backspace" || e.key === "Delete") {
          const now = performance.now();
          keyAt.current = e.timeStamp > 0 && e.timeStamp <= now ? e.timeStamp : now;
        }
      }}
      count={choices.length}
      cursor={cursor}
      setCursor={setCursor}
      onPick={pick}
      onClose={() => closeOverlay()}
      decor={decor}
      below={
        kind === "search" ? (
          <>
            {problem && (
              <div class="picker-problem" role="alert" id="query-problem">
                <span>{problem.sentence}</span>
                <Details text={problem.details} />
              </div>
            )}
            {/* Not while the meaning search may still bring some. */}
            {!problem && query.trim() && !busy && s.phase !== "hybrid" && choices.length === 0 && <p class="picker-hint">No note matches.</p>}
            {busy && <p class="picker-hint" aria-live="polite">Searching…</p>}
            {!problem && s.phase === "hybrid" && <p class="picker-hint">Looking for notes close in meaning…</p>}
            {!meaningSearchOn() && <MeaningHint />}
            {meaningSearchOn() && !query.trim() && <MeaningHint />}
            {!query.trim() && (
              <p class="picker-hint">
                Words find notes that hold them. Narrow with <code>tag:</code> <code>folder:</code> <code>title:</code> <code>created&gt;2024-01-01</code>{" "}
                <code>sort:-updated</code>.
              </p>
            )}
          </>
        ) : !query.trim() && choices.length === 0 ? (
          <p class="picker-hint">Type part of a note's name. Enter opens it; with no match, Enter creates it.</p>
        ) : undefined
      }
    >
      {choices.map((c, i) => {
        const head =
          kind === "search" && i === firstName && firstName >= 0 ? (
            <div class="picker-group" role="presentation">
              Names
            </div>
          ) : kind === "search" && i === firstHit && hits > 0 ? (
            <div class="picker-group" role="presentation">
              {onlyByMeaning ? "Close in meaning" : "In the text"}
            </div>
          ) : kind === "switcher" && i === 0 && !query.trim() && c.kind === "note" ? (
            <div class="picker-group" role="presentation">
              Recently opened
            </div>
          ) : null;
        const opt = (children: ComponentChildren, cls = "") => (
          <PickerOption box="finder" index={i} cursor={cursor} setCursor={setCursor} onPick={pick} class={cls}>
            {children}
          </PickerOption>
        );
        if (c.kind === "create") {
          return (
            <div key="create">
              {opt(
                <>
                  <span class="picker-title">Create note “{c.title}”</span>
                </>,
                "create",
              )}
            </div>
          );
        }
        if (c.kind === "note") {
          const title = displayTitle(c.slug);
          const stem = noteStem(c.slug.path);
          const folder = parentOf(c.slug.path);
          return (
            <div key={c.slug.id}>
              {head}
              {opt(
                <>
                  <span class="picker-title">
                    <Highlight text={title} ranges={nameQuery ? matchedRanges(title, nameQuery) : []} />
                  </span>
                  <span class="picker-meta">
                    {stem !== title ? <Highlight text={c.slug.path} ranges={nameQuery ? matchedRanges(c.slug.path, nameQuery) : []} /> : folder}
                  </span>
                </>,
              )}
            </div>
          );
        }
        const h = c.hit;
        return (
          <div key={h.note_id}>
            {head}
            {opt(
              <>
                <span class="picker-title">
                  <Highlight text={h.title} ranges={wordRanges(h.title, words)} />
                  {c.byMeaning && <span class="by-meaning">close in meaning</span>}
                </span>
                <span class="picker-meta">{parentOf(h.note_path)}</span>
                {h.snippet && (
                  <span class="picker-snippet">
                    <Highlight text={h.snippet} ranges={wordRanges(h.snippet, words)} />
                  </span>
                )}
              </>,
              "hit",
            )}
          </div>
        );
      })}
    </PickerBox>
  );
}
