// Every note in one of four orders (last edited, newest, title, longest), virtualised and loaded a
// page at a time as it scrolls: one tab stop, arrow keys, Enter opens.
import { useEffect, useRef, useState } from "preact/hooks";
import { openNote } from "../../state/buffers";
import { listSort, rowAt, want } from "../../state/noteList";
import { displayTitle, slugs } from "../../state/paths";
import { isLocked, lockedFolders, lockedNotes } from "../../state/vault";
import { activeTab, focusRequest } from "../../state/workspace";
import { listKey, rowsIn } from "../../ui/listKeys";
import { useVirtualRows } from "../../ui/virtual";
import { parentOf } from "../../state/treeModel";

const ROW = 52;

const day = (ms: number) => new Date(ms).toLocaleDateString(undefined, { dateStyle: "medium" });

export function SortedList() {
  const scroller = useRef<HTMLDivElement>(null);
  const count = slugs.value.length;
  const [cursor, setCursor] = useState(0);
  const { items, total, scrollToIndex } = useVirtualRows(count, scroller, ROW);
  const active = activeTab.value;
  const sort = listSort.value;
  void lockedNotes.value;
  void lockedFolders.value;
  const first = items[0]?.index ?? 0;
  const last = items[items.length - 1]?.index ?? 0;
  useEffect(() => want(first, last), [first, last, sort, count]);
  useEffect(() => {
    if (focusRequest.value.target === "list" && focusRequest.value.n > 0) scroller.current?.focus();
  }, [focusRequest.value]);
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
    });
  const cur = rowAt(at);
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
    >
      <div class="note-list-inner" style={{ height: `${total}px` }}>
        {items.map((it) => {
          const s = rowAt(it.index);
          const style = { transform: `translateY(${it.start}px)`, height: `${ROW}px` };
          if (!s) return <div key={it.index} class="note-row placeholder" style={style} aria-hidden="true" />;
          const meta = sort === "WordCountDesc" ? `${s.word_count.toLocaleString()} words` : day(sort === "CreatedDesc" ? s.created_at : s.updated_at);
          const folder = parentOf(s.path);
          return (
            <div
              key={it.index}
              id={`list-row-${it.index}`}
              class={`note-row ${s.id === active ? "open" : ""} ${it.index === at ? "cursor" : ""}`}
              role="option"
              aria-selected={s.id === active}
              data-id={s.id}
              data-path={s.path}
              style={style}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setCursor(it.index);
                scroller.current?.focus();
                void openNote(s.id);
              }}
            >
              <div class="note-row-title">
                {displayTitle(s)}
                {isLocked(s.id, s.path) && <span class="lock-mark" title="Locked: hidden from AI clients" aria-label="locked">🔒</span>}
              </div>
              <div class="note-row-path">
                <span>{meta}</span>
                {folder && <span class="note-row-folder"> · {folder}</span>}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
