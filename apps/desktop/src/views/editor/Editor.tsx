// The editor area for the active tab: the note's title line, any notice about its text (a failed
// save, a change on disk, a note gone from the vault), and the live-preview editor or the
// reading view.
import { useLayoutEffect, useRef } from "preact/hooks";
import { isDirty, type BufferState } from "../../state/buffer";
import { buffers, discard, saveAsNewNote, saveBuffer, trashNote } from "../../state/buffers";
import { releaseKeys, takeHeldKeys } from "../../state/typeahead";
import { activeTab, focusRequest, reading } from "../../state/workspace";
import { Details } from "../../ui/Details";
import { lazyView } from "../../ui/Lazy";
import { editorHost } from "./host";
import { NoteTools } from "./NoteTools";

const ReadingView = lazyView(() => import("./ReadingView"));
const ConflictView = lazyView(() => import("./ConflictView"));

function BufferNotice({ b }: { b: BufferState }) {
  if (b.disk === "deleted") {
    return (
      <div class="notice notice-error" role="alert" id="buffer-notice">
        <p>
          <strong>“{b.title}” is no longer in the vault.</strong> It was deleted or moved to the trash outside this tab. Your text is still
          here and is not saved anywhere.
        </p>
        <div class="notice-actions">
          <button class="btn btn-primary" onClick={() => void saveAsNewNote(b.id)}>
            Save as new note
          </button>
          <button class="btn btn-danger-quiet" onClick={() => discard(b.id)}>
            Discard
          </button>
        </div>
      </div>
    );
  }
  if (b.error) {
    return (
      <div class="notice notice-error" role="alert" id="buffer-notice">
        <p>
          <strong>{b.error.sentence}</strong> {b.error.action}
        </p>
        <div class="notice-actions">
          <button class="btn btn-primary" onClick={() => void saveBuffer(b.id)} disabled={b.saving}>
            {b.saving ? "Saving…" : "Retry"}
          </button>
          <button class="btn btn-plain" onClick={() => void saveAsNewNote(b.id)}>
            Save as new note
          </button>
          <Details text={b.error.details} />
        </div>
      </div>
    );
  }
  return null;
}

export default function Editor() {
  const id = activeTab.value;
  const b = id ? buffers.value.get(id) : undefined;
  const holder = useRef<HTMLDivElement>(null);
  const isReading = !!(id && reading.value[id]);
  const conflict = b?.disk === "changed" && b.theirs !== null;

  useLayoutEffect(() => {
    if (!id || !holder.current || !buffers.value.has(id)) return;
    editorHost.show(holder.current, id);
  }, [id, conflict]);

  // Focus goes with the text, in the same task that shows it: a key pressed right after the
  // click lands in the note, and the note takes input a frame sooner than after a paint.
  // Keys typed while the note was on its way go into it, where the caret stands.
  useLayoutEffect(() => {
    if (focusRequest.value.target !== "editor") return;
    const view = editorHost.view;
    if (!view || isReading || conflict) {
      releaseKeys();
      return;
    }
    const typed = takeHeldKeys();
    view.focus();
    if (typed) view.dispatch({ ...view.state.replaceSelection(typed), userEvent: "input.type", scrollIntoView: true });
  }, [focusRequest.value, id]);

  if (!id || !b) return null;
  const state = b.disk !== "same" ? "" : b.error ? "" : b.saving ? "Saving…" : isDirty(b) ? "Edited" : "";
  return (
    <div class="editor-area" data-id={b.id}>
      <div class="note-head">
        <div class="note-head-text">
          <h1 class="note-title" title={b.path}>
            {b.title}
          </h1>
          <span class="note-path">{b.path}</span>
        </div>
        <span class="note-state muted">{state}</span>
        <button
          class="btn btn-quiet"
          aria-pressed={isReading}
          title="Reading view (Ctrl+E)"
          onClick={() => (reading.value = { ...reading.value, [b.id]: !isReading })}
        >
          {isReading ? "Edit" : "Read"}
        </button>
        <NoteTools id={b.id} />
        <button class="btn btn-quiet" title="Move to trash" onClick={() => void trashNote(b.id)}>
          Move to trash
        </button>
      </div>
      <BufferNotice b={b} />
      {conflict && <ConflictView id={b.id} />}
      {isReading && !conflict && <ReadingView id={b.id} />}
      <div class="cm-holder" ref={holder} hidden={isReading || conflict} />
    </div>
  );
}
