// Every note in one of four orders (last edited, newest, title, longest), virtualised and loaded a
// page at a time as it scrolls: one tab stop, arrow keys, Enter opens.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { NoteSummary } from "@velloran/core-bindings";
import { openNote } from "../../state/buffers";
import { filtered, listCount, listGeneration, listSort, rowAt, want } from "../../state/noteList";
import { displayTitle, slugs } from "../../state/paths";
import { isLocked, lockedFolders, lockedNotes } from "../../state/vault";
import { activeTab, focusRequest } from "../../state/workspace";
import { listKey, rowsIn } from "../../ui/listKeys";
import { FLING_MS, flingStep, PureRow, scrollRowIntoView, useRowWindow } from "./rowWindow";
import { parentOf } from "../../state/treeModel";
import { LockMark } from "../../ui/LockMark";

const ROW = 52;

const days = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" });
const words = new Intl.NumberFormat();

interface RowProps {
  index: number;
  s: NoteSummary | null | undefined;
  meta: string;
  open: boolean;
  cursor: boolean;
  locked: boolean;
}

class ListRow extends PureRow<RowProps> {
  override render() {
    const { index, s, meta, open, cursor, locked } = this.props as RowProps;
    const style = { transform: `translateY(${index * ROW}px)` };
    if (!s) return <div class="note-row placeholder" style={style} aria-hidden="true" />;
    const folder = parentOf(s.path);
    return (
      <div
        id={`list-row-${index}`}
        class={`note-row ${open ? "open" : ""} ${cursor ? "cursor" : ""}`}
        role="option"
        aria-selected={open}
        data-index={index}
        data-id={s.id}
        data-path={s.path}
        style={style}
      >
        <div class="note-row-title">
          {displayTitle(s)}
          {locked && <LockMark label="locked" />}
        </div>
        <div class="note-row-path">
          <span>{meta}</span>
          {folder && <span class="note-row-folder"> · {folder}</span>}
        </div>
      </div>
    );
  }
}

// `entered` counts the times the keyboard came down from the filter above (to the first row);
// `up` takes it back there from the first row.
export function SortedList({ entered, up }: { entered: number; up: () => void }) {
  const scroller = useRef<HTMLDivElement>(null);
  const count = listCount(slugs.value.length);
  const [cursor, setCursor] = useState(0);
  const win = useRowWindow(count, scroller, ROW);
  const scrollToIndex = (i: number) => scrollRowIntoView(scroller.current, i, ROW);
  const active = activeTab.value;
  const sort = listSort.value;
  void lockedNotes.value;
  void lockedFolders.value;
  const first = win.slots.length ? Math.min(...win.slots) : 0;
  const last = win.slots.length ? Math.max(...win.slots) : 0;
  // The pages of the rows in view are asked for at once, except in a fling (the view moved by
  // more than its height since a moment ago): rows only flown past are not worth a call each, and
  // the calls would take frames from the scroll. The rows where it stops are asked for then.
  // The rows are asked for again when the loaded pages are dropped (the notes changed), also
  // when a fetch of the old ones was still on its way: its answer is thrown away.
  const generation = listGeneration.value;
  const moved = useRef({ first: 0, at: -Infinity, timer: 0 });
  useEffect(() => {
    const m = moved.current;
    const fling = flingStep(m, first, last - first + 1);
    clearTimeout(m.timer);
    if (fling) m.timer = window.setTimeout(() => want(first, last), FLING_MS);
    else want(first, last);
  }, [first, last, sort, count, generation]);
  useEffect(() => () => clearTimeout(moved.current.timer), []);
  // The keyboard moves in the task that asked for it, as it does to the editor.
  useLayoutEffect(() => {
    if (focusRequest.value.target === "list" && focusRequest.value.n > 0) scroller.current?.focus();
  }, [focusRequest.value]);
  // A list drawn again (shown as folders and back) is not asked to take the keyboard.
  const enteredSeen = useRef(entered);
  useLayoutEffect(() => {
    if (entered === enteredSeen.current) return;
    enteredSeen.current = entered;
    setCursor(0);
    scrollToIndex(0);
    scroller.current?.focus();
  }, [entered]);
  const at = Math.min(cursor, Math.max(0, count - 1));
  const move = (to: number) => {
    const i = Math.max(0, Math.min(count - 1, to));
    setCursor(i);
    scrollToIndex(i);
  };
  const onKey = (e: KeyboardEvent) =>
    listKey(e, at, count, rowsIn(scroller.current, ROW), move, {
      Enter: () => {
        const s = rowAt(at);
        if (s) void openNote(s.id);
      },
      ArrowUp: () => (at === 0 ? up() : move(at - 1)),
    });
  const cur = rowAt(at);
  const f = filtered.value;
  if (f && !f.problem && f.rows.length === 0) return <div class="list-message">No note matches this filter.</div>;
  return (
    <div
      class="note-list"
      id="sorted-list"
      ref={scroller}
      tabIndex={0}
      role="listbox"
      aria-label="Notes"
      aria-activedescendant={cur ? `list-row-${at}` : undefined}
      onKeyDown={onKey}
      onMouseDown={(e) => {
        if ((e.target as HTMLElement).closest(".note-row")) e.preventDefault();
      }}
      onClick={(e) => {
        const el = (e.target as HTMLElement).closest<HTMLElement>(".note-row[data-index]");
        const i = Number(el?.dataset.index);
        const s = el ? rowAt(i) : null;
        if (!s) return;
        setCursor(i);
        scroller.current?.focus();
        void openNote(s.id);
      }}
    >
      <div class="note-list-inner" style={{ height: `${win.total}px` }}>
        {win.slots.map((i, slot) => {
          const s = rowAt(i);
          const meta = !s ? "" : sort === "WordCountDesc" ? `${words.format(s.word_count)} words` : days.format(sort === "CreatedDesc" ? s.created_at : s.updated_at);
          return <ListRow key={slot} index={i} s={s} meta={meta} open={!!s && s.id === active} cursor={i === at} locked={!!s && isLocked(s.id, s.path)} />;
        })}
      </div>
    </div>
  );
}
