// The trash: notes that were deleted, newest first, to restore or delete for good; emptying it
// asks once.
import { useEffect } from "preact/hooks";
import { displayTitle } from "../../state/paths";
import { emptyTrash, purgeNote, refreshTrash, restoreNote, trashed, trashLoaded } from "../../state/trash";

const when = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

export default function TrashView() {
  useEffect(() => {
    void refreshTrash();
  }, []);
  const list = trashed.value;
  return (
    <section class="trash-view" aria-labelledby="trash-title">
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
