// The left pane's body: the Starred notes, the vault as a tree or as a sorted list, and the tags
// (closed at first, with a filter). Each list is one tab stop.
import type { NoteSort } from "@velloran/core-bindings";
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { openNote } from "../../state/buffers";
import { openOverlay } from "../../state/overlay";
import { filtered, listFilter, paneMode, listSort, setListFilter, setListSort, SORT_LABELS } from "../../state/noteList";
import { Details } from "../../ui/Details";
import { displayTitle, slugById } from "../../state/paths";
import { filterTags, refreshTags, tagFilter, tags, tagsFocus, tagsLoaded, tagsOpen } from "../../state/tags";
import { setStarred, starred, starredLoaded } from "../../state/tree";
import { activeTab } from "../../state/workspace";
import { openMenu } from "../../ui/menu";
import { listKey, rowsIn } from "../../ui/listKeys";
import { useVirtualRows } from "../../ui/virtual";
import { SortedList } from "./SortedList";
import { Tree } from "./Tree";

function Starred() {
  const [open, setOpen] = useState(true);
  const [cursor, setCursor] = useState(0);
  const byId = slugById.value;
  const list = useMemo(
    () =>
      [...starred.value]
        .map((id) => byId.get(id))
        .filter((s) => s !== undefined)
        .sort((a, b) => displayTitle(a).localeCompare(displayTitle(b))),
    [starred.value, byId],
  );
  if (!starredLoaded.value || list.length === 0) return null;
  const at = Math.min(cursor, list.length - 1);
  const active = activeTab.value;
  return (
    <section class="pane-section starred" aria-label="Starred">
      <button class="section-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span class={`tree-twisty ${open ? "open" : "closed"}`} aria-hidden="true" />
        Starred <span class="section-count">{list.length}</span>
      </button>
      {open && (
        <div
          class="starred-list"
          role="listbox"
          aria-label="Starred notes"
          tabIndex={0}
          aria-activedescendant={`starred-${at}`}
          onKeyDown={(e) =>
            listKey(e, at, list.length, list.length, (i) => setCursor(Math.max(0, Math.min(list.length - 1, i))), { Enter: () => void openNote(list[at]!.id) })
          }
        >
          {list.map((s, i) => (
            <div
              key={s.id}
              id={`starred-${i}`}
              role="option"
              aria-selected={s.id === active}
              class={`starred-row ${s.id === active ? "open" : ""} ${i === at ? "cursor" : ""}`}
              data-id={s.id}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setCursor(i);
                void openNote(s.id);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                openMenu({
                  x: e.clientX,
                  y: e.clientY,
                  label: `Note ${displayTitle(s)}`,
                  items: [
                    { label: "Open", run: () => void openNote(s.id) },
                    { label: "Remove star", run: () => setStarred(s.id, false) },
                  ],
                });
              }}
            >
              <span class="star-mark" aria-hidden="true">★</span>
              <span class="tree-name">{displayTitle(s)}</span>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

const TAG_ROW = 26;

function Tags() {
  const open = tagsOpen.value;
  const list = useMemo(() => filterTags(tags.value, tagFilter.value), [tags.value, tagFilter.value]);
  const scroller = useRef<HTMLDivElement>(null);
  const filterBox = useRef<HTMLInputElement>(null);
  const [cursor, setCursor] = useState(0);
  const { items, total, scrollToIndex } = useVirtualRows(open ? list.length : 0, scroller, TAG_ROW);
  // A request made before this pane was drawn (in an earlier vault) is not this one's.
  const focusSeen = useRef(tagsFocus.peek());
  useLayoutEffect(() => {
    if (tagsFocus.value === focusSeen.current) return;
    focusSeen.current = tagsFocus.value;
    filterBox.current?.focus();
  }, [tagsFocus.value]);
  useEffect(() => {
    if (open && !tagsLoaded.value) void refreshTags();
  }, [open]);
  useEffect(() => setCursor(0), [tagFilter.value]);
  const at = Math.min(cursor, Math.max(0, list.length - 1));
  const pick = (tag: string) => openOverlay({ kind: "search", query: `tag:${/\s/.test(tag) ? `"${tag}"` : tag} ` });
  const move = (to: number) => {
    const i = Math.max(0, Math.min(list.length - 1, to));
    setCursor(i);
    scrollToIndex(i);
  };
  return (
    <section class={`pane-section tags ${open ? "open" : ""}`} aria-label="Tags">
      <button class="section-head" aria-expanded={open} onClick={() => (tagsOpen.value = !open)}>
        <span class={`tree-twisty ${open ? "open" : "closed"}`} aria-hidden="true" />
        Tags {tagsLoaded.value && <span class="section-count">{tags.value.length.toLocaleString()}</span>}
      </button>
      {open && (
        <>
          <input
            ref={filterBox}
            class="input tag-filter"
            type="search"
            placeholder="Filter tags"
            aria-label="Filter tags"
            value={tagFilter.value}
            spellcheck={false}
            onInput={(e) => (tagFilter.value = (e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                scroller.current?.focus();
              } else if (e.key === "Enter" && list[0]) {
                e.preventDefault();
                pick(list[0].tag);
              }
            }}
          />
          <div
            class="tag-list"
            ref={scroller}
            role="listbox"
            aria-label="Tags"
            tabIndex={0}
            aria-activedescendant={list[at] ? `tag-${at}` : undefined}
            onKeyDown={(e) =>
              listKey(e, at, list.length, rowsIn(scroller.current, TAG_ROW), move, {
                Enter: () => list[at] && pick(list[at]!.tag),
                ArrowUp: () => (at === 0 ? filterBox.current?.focus() : move(at - 1)),
              })
            }
          >
            {tagsLoaded.value && list.length === 0 && <div class="list-message small">{tags.value.length ? "No tag matches." : "No tags in this vault."}</div>}
            <div class="tag-list-inner" style={{ height: `${total}px` }}>
              {items.map((it) => {
                const t = list[it.index]!;
                return (
                  <div
                    key={t.tag}
                    id={`tag-${it.index}`}
                    role="option"
                    aria-selected={it.index === at}
                    class={`tag-row ${it.index === at ? "cursor" : ""}`}
                    style={{ transform: `translateY(${it.start}px)`, height: `${TAG_ROW}px` }}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => {
                      setCursor(it.index);
                      pick(t.tag);
                    }}
                  >
                    <span class="tag-name">#{t.tag}</span>
                    <span class="tree-count">{t.count.toLocaleString()}</span>
                  </div>
                );
              })}
            </div>
          </div>
        </>
      )}
    </section>
  );
}

// The list narrowed by a line of the query language; Escape clears it, Down goes to the list's
// first row.
function ListFilter({ input, down }: { input: RefObject<HTMLInputElement | null>; down: () => void }) {
  const problem = filtered.value?.problem;
  return (
    <div class="list-filter">
      <input
        ref={input}
        class={`list-filter-input ${problem ? "bad" : ""}`}
        type="search"
        aria-label="Filter the list"
        placeholder="Filter: tag:idea folder:work words>100 sort:-updated"
        spellcheck={false}
        value={listFilter.value}
        onInput={(e) => setListFilter((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && listFilter.value) {
            e.preventDefault();
            e.stopPropagation();
            setListFilter("");
          } else if (e.key === "ArrowDown" && !e.altKey && !e.ctrlKey && !e.metaKey) {
            e.preventDefault();
            down();
          }
        }}
      />
      {problem && (
        <div class="list-filter-problem" role="alert">
          {problem.sentence} <Details text={problem.details} />
        </div>
      )}
    </div>
  );
}

export function LeftPane() {
  const mode = paneMode.value;
  const filterBox = useRef<HTMLInputElement>(null);
  const [entered, setEntered] = useState(0);
  return (
    <div class="left-body">
      <Starred />
      <div class="pane-tools" role="toolbar" aria-label="How notes are shown">
        <div class="segmented" role="radiogroup" aria-label="Show notes as">
          <button role="radio" aria-checked={mode === "tree"} class={mode === "tree" ? "on" : ""} onClick={() => (paneMode.value = "tree")}>
            Folders
          </button>
          <button role="radio" aria-checked={mode === "list"} class={mode === "list" ? "on" : ""} onClick={() => (paneMode.value = "list")}>
            List
          </button>
        </div>
        {mode === "list" && (
          <select class="sort-select" aria-label="Order of the list" value={listSort.value} onChange={(e) => setListSort((e.target as HTMLSelectElement).value as NoteSort)}>
            {(Object.keys(SORT_LABELS) as NoteSort[]).map((k) => (
              <option key={k} value={k}>
                {SORT_LABELS[k]}
              </option>
            ))}
          </select>
        )}
      </div>
      {mode === "list" && <ListFilter input={filterBox} down={() => setEntered((n) => n + 1)} />}
      {mode === "tree" ? <Tree /> : <SortedList entered={entered} up={() => filterBox.current?.focus()} />}
      <Tags />
    </div>
  );
}
