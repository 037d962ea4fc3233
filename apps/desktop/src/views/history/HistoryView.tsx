// The history of the note in front: its versions, newest first, with time and size; the chosen
// version against the current text (what restoring it would take out and put back); restore.
import { markdown } from "@codemirror/lang-markdown";
import { unifiedMergeView } from "@codemirror/merge";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import type { NoteHistoryEntry } from "@velloran/core-bindings";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { bufferText, buffers } from "../../state/buffers";
import {
  byteSize,
  closeHistory,
  history,
  loadHistory,
  restoreVersion,
  selectedVersion,
  sizeText,
  versionText,
  versionTexts,
  versionDayAndTime,
  versionTime,
} from "../../state/history";
import { activeTab } from "../../state/workspace";
import { KeyList } from "../../ui/KeyList";

function Diff({ version, current }: { version: string; current: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!box.current) return;
    const view = new EditorView({
      parent: box.current,
      state: EditorState.create({
        // The version, marked against the note now: what a restore takes out and puts back.
        doc: version,
        extensions: [
          EditorView.lineWrapping,
          markdown(),
          EditorState.readOnly.of(true),
          EditorView.editable.of(false),
          unifiedMergeView({ original: current, mergeControls: false, highlightChanges: true, collapseUnchanged: { margin: 2, minSize: 5 } }),
          EditorView.contentAttributes.of({ "aria-label": "The version against the current text" }),
        ],
      }),
    });
    return () => view.destroy();
  }, [version, current]);
  return <div class="history-diff" ref={box} />;
}

export default function HistoryView() {
  const id = activeTab.value;
  const h = history.value;
  const b = id ? buffers.value.get(id) : undefined;
  const chosen = selectedVersion.value;
  const texts = versionTexts.value;
  useEffect(() => {
    if (id && h.noteId !== id) void loadHistory(id);
  }, [id]);
  useEffect(() => {
    if (id && chosen !== null && !texts.has(chosen)) void versionText(chosen, id);
  }, [id, chosen]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !document.querySelector(".overlay")) closeHistory();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    document.querySelector<HTMLElement>("#history-list")?.focus();
  }, [h.entries.length > 0]);
  // Focus that nothing holds (the view it came from is gone, the restore button turned off as
  // its version became the text, no version to list) comes to the versions, or to the way back.
  useLayoutEffect(() => {
    const at = document.activeElement;
    if ((at && at !== document.body) || document.querySelector(".overlay")) return;
    (document.querySelector<HTMLElement>("#history-list") ?? back.current)?.focus();
  });

  // The note went (its tab closed or it was trashed while its history showed): a way back to the
  // notes, which takes the keyboard, so that it is never left with nothing to hold.
  if (!id || !b) {
    return (
      <section class="history-view" aria-labelledby="history-title">
        <header class="view-head">
          <div>
            <h1 id="history-title">History</h1>
            <p class="muted small">Open a note to see its versions.</p>
          </div>
          <button class="btn btn-plain" ref={back} onClick={closeHistory} title="Back to the notes (Escape)">
            Back to the notes
          </button>
        </header>
      </section>
    );
  }
  const entry = h.entries.find((e) => e.id === chosen) ?? null;
  const version = chosen !== null ? texts.get(chosen) : undefined;
  const current = bufferText(id);
  return (
    <section class="history-view" aria-labelledby="history-title">
      <header class="view-head">
        <div>
          <h1 id="history-title">History</h1>
          <p class="muted small">{b.title}: every save keeps the text it replaced as a version.</p>
        </div>
        <button class="btn btn-plain" ref={back} onClick={closeHistory} title="Back to the note (Escape)">
          Back to the note
        </button>
      </header>
      {h.error ? (
        <div class="notice notice-error" role="alert">
          <p>
            <strong>{h.error.sentence}</strong> {h.error.action}
          </p>
        </div>
      ) : h.loading && h.entries.length === 0 ? (
        <p class="muted">Reading the versions…</p>
      ) : h.entries.length === 0 ? (
        <p class="muted">No versions yet. A version is kept each time the note is saved with new text.</p>
      ) : (
        <div class="history-body">
          <KeyList<NoteHistoryEntry>
            id="history-list"
            label="Versions"
            class="history-list"
            items={h.entries}
            keyOf={(e) => String(e.id)}
            selected={chosen !== null ? String(chosen) : null}
            onChoose={(e) => (selectedVersion.value = e.id)}
            render={(e) => {
              const t = texts.get(e.id);
              const [day, time] = versionDayAndTime(e.saved_at);
              return (
                <>
                  <div class="panel-title" title={versionTime(e.saved_at)}>
                    <span class="version-part">{day},</span> <span class="version-part">{time}</span>
                  </div>
                  <div class="panel-sub">{t === undefined ? "…" : sizeText(byteSize(t))}</div>
                </>
              );
            }}
          />
          <div class="history-detail">
            {entry && (
              <div class="history-actions">
                <span class="muted small">
                  Saved {versionTime(entry.saved_at)}
                  {version !== undefined && version === current ? " · the same as now" : ""}
                </span>
                <span class="grow" />
                <button
                  class="btn btn-primary"
                  id="restore-version"
                  disabled={version === undefined || version === current}
                  onClick={() => entry && void restoreVersion(id, entry)}
                >
                  Restore this version
                </button>
              </div>
            )}
            {version !== undefined ? <Diff version={version} current={current} /> : <p class="muted">Reading this version…</p>}
            <p class="history-legend muted small">
              <span class="legend-del">Struck-out text</span> is in the note now and goes if you restore this version;{" "}
              <span class="legend-ins">marked text</span> comes back.
            </p>
          </div>
        </div>
      )}
    </section>
  );
}
