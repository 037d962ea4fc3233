// The trash: notes that were deleted, newest first, to restore or delete for good; emptying it
// asks once. It takes the keyboard when it opens and keeps it as entries leave; Escape goes back.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { displayTitle } from "../../state/paths";
import { backToNote } from "../../state/workspace";
import { emptyTrash, purgeNote, refreshTrash, restoreNote, trashed, trashLoaded } from "../../state/trash";

const when = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

export default function TrashView() {
  const view = useRef<HTMLElement>(null);
  // The row the keyboard was on: when its entry leaves, the next one (or the one before) takes it.
  const row = useRef(0);
  const list = trashed.value;
  // The list as it was when the trash last showed is not the one to put the keyboard in.
  const [fresh, setFresh] = useState(false);
  useEffect(() => {
    void refreshTrash().then(() => setFresh(true));
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented && !document.querySelector(".overlay")) backToNote();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  // The trash just opened takes the keyboard once its list is read, from wherever it was (the
  // notes list, after the note in front went to the trash), but not from a dialog or a field.
  // Later, focus that nothing holds (the button of an entry that left) comes here; focus the
  // person put elsewhere stays there.
  const claimed = useRef(false);
  useLayoutEffect(() => {
    const el = view.current;
    const at = document.activeElement;
    const free = !at || at === document.body || at === el;
    const claim = fresh && !claimed.current && !document.querySelector(".overlay") && !at?.matches("input, textarea, select, [contenteditable='true']");
    if (fresh) claimed.current = true;
    if (!el || !(free || claim)) return;
    const rows = fresh ? el.querySelectorAll<HTMLElement>(".trash-item") : [];
    const target = rows[Math.min(row.current, rows.length - 1)]?.querySelector<HTMLButtonElement>("button");
    (target ?? el).focus();
  }, [list, fresh]);
  const onFocusIn = (e: FocusEvent) => {
    const item = (e.target as HTMLElement).closest(".trash-item");
    if (item) row.current = [...(view.current?.querySelectorAll(".trash-item") ?? [])].indexOf(item);
  };
  return (
    <section class="trash-view" aria-labelledby="trash-title" ref={view} tabIndex={-1} onFocusIn={onFocusIn}>
      <header class="view-head">
        <h1 id="trash-title">Trash</h1>
        <button class="btn btn-danger-quiet" disabled={list.length === 0} onClick={() => void emptyTrash()}>
          Empty trash
        </button>
      </header>
      {trashLoaded.value && list.length === 0 ? (
        <p class="muted">The trash is empty.</p>
      ) : (
        <ul class="trash-list">
          {list.map((n) => (
            <li key={n.id} class="trash-item" data-id={n.id}>
              <div class="trash-text">
                <div class="trash-title">{displayTitle(n)}</div>
                <div class="muted small">
                  {n.path} · {when(n.updated_at)}
                </div>
              </div>
              {n.restore === "Unrestorable" ? (
                <>
                  <span class="muted small">Its file was removed outside the program and no saved version is left.</span>
                  <button class="btn btn-plain" onClick={() => void purgeNote(n)}>
                    Remove from the list
                  </button>
                </>
              ) : (
                <>
                  <button
                    class="btn btn-plain"
                    title={n.restore === "FromHistory" ? "Its file was removed outside the program: the last saved version is written back." : undefined}
                    onClick={() => void restoreNote(n)}
                  >
                    {n.restore === "FromHistory" ? "Restore last saved version" : "Restore"}
                  </button>
                  <button class="btn btn-danger-quiet" onClick={() => void purgeNote(n)}>
                    Delete for good
                  </button>
                </>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
