// Every note of the vault in one virtualised list (no cap): one tab stop, arrow keys to move,
// Enter to open; the open note is marked.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { openNote } from "../../state/buffers";
import { explain } from "../../state/errors";
import { displayTitle, pathsError, pathsLoaded, slugs } from "../../state/paths";
import { isLocked, lockedFolders, lockedNotes } from "../../state/vault";
import { activeTab, focusRequest } from "../../state/workspace";
import { useVirtualRows } from "../../ui/virtual";

const ROW = 52;

const folderOf = (path: string) => {
  const i = path.lastIndexOf("/");
  return i > 0 ? path.slice(0, i) : "";
};

export function NoteList() {
  const scroller = useRef<HTMLDivElement>(null);
  const list = slugs.value;
  const [cursor, setCursor] = useState(0);
  const { items, total, scrollToIndex } = useVirtualRows(list.length, scroller, ROW);
  const active = activeTab.value;
  // Read so that lock marks follow "vault://locks-changed".
  void lockedNotes.value;
  void lockedFolders.value;

  useEffect(() => {
    if (focusRequest.value.target === "list" && focusRequest.value.n > 0) scroller.current?.focus();
  }, [focusRequest.value]);

  // The open note's row becomes the cursor.
  const activeIndex = useMemo(() => (active ? list.findIndex((s) => s.id === active) : -1), [active, list]);
  useEffect(() => {
    if (activeIndex >= 0) setCursor(activeIndex);
  }, [activeIndex]);
  const at = Math.min(cursor, Math.max(0, list.length - 1));

  const move = (to: number) => {
    const i = Math.max(0, Math.min(list.length - 1, to));
    setCursor(i);
    scrollToIndex(i);
  };
  const onKey = (e: KeyboardEvent) => {
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? ROW * 10) / ROW) - 1);
    const keys: Record<string, () => void> = {
      ArrowDown: () => move(at + 1),
      ArrowUp: () => move(at - 1),
      PageDown: () => move(at + page),
      PageUp: () => move(at - page),
      Home: () => move(0),
      End: () => move(list.length - 1),
      Enter: () => {
        const s = list[at];
        if (s) void openNote(s.id);
      },
    };
    const run = keys[e.key];
    if (run && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      run();
    }
  };

  if (pathsError.value && list.length === 0) {
    const ex = explain(pathsError.value, "load");
    return <div class="list-message" role="alert">{ex.sentence} {ex.action}</div>;
  }
  if (pathsLoaded.value && list.length === 0) {
    return <div class="list-message">No notes yet. Create the first one with “New note”.</div>;
  }
  return (
    <div
      class="note-list"
      id="note-list"
      ref={scroller}
      tabIndex={0}
      role="listbox"
      aria-label="Notes"
      aria-activedescendant={list[at] ? `note-row-${list[at]!.id}` : undefined}
      onKeyDown={onKey}
    >
      <div class="note-list-inner" style={{ height: `${total}px` }}>
        {items.map((it) => {
          const s = list[it.index]!;
          const folder = folderOf(s.path);
          const cls = ["note-row", s.id === active ? "open" : "", it.index === at ? "cursor" : ""].join(" ");
          return (
            <div
              key={s.id}
              id={`note-row-${s.id}`}
              class={cls}
              role="option"
              aria-selected={s.id === active}
              data-id={s.id}
              data-path={s.path}
              style={{ transform: `translateY(${it.start}px)`, height: `${ROW}px` }}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setCursor(it.index);
                void openNote(s.id);
              }}
            >
              <div class="note-row-title">
                {displayTitle(s)}
                {isLocked(s.id, s.path) && <span class="lock-mark" title="Locked: hidden from AI clients" aria-label="locked">🔒</span>}
              </div>
              <div class="note-row-path">{folder}</div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
