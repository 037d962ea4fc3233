// A note changed on disk while its tab had unsaved text: both versions side by side, the
// differences marked, and the user's choice. Nothing is written before that choice.
import { markdown } from "@codemirror/lang-markdown";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { MergeView } from "@codemirror/merge";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { bufferText, buffers, conflictDraft, resolveConflict } from "../../state/buffers";
import { holdingKeys, takeHeldKeys } from "../../state/typeahead";
import { editorHost } from "./host";

export default function ConflictView({ id }: { id: string }) {
  const box = useRef<HTMLDivElement>(null);
  const merge = useRef<MergeView | null>(null);
  const b = buffers.value.get(id);
  const theirs = b?.theirs ?? "";

  useLayoutEffect(() => {
    if (!box.current) return;
    const common = [EditorView.lineWrapping, markdown()];
    const mine = bufferText(id);
    const view = new MergeView({
      a: { doc: theirs, extensions: [...common, EditorState.readOnly.of(true), EditorView.editable.of(false)] },
      b: {
        doc: mine,
        selection: { anchor: Math.min(editorHost.caret(id), mine.length) },
        extensions: [...common, EditorView.updateListener.of((u) => u.docChanged && conflictDraft(id, u.state.doc.toString()))],
      },
      parent: box.current,
      collapseUnchanged: { margin: 3, minSize: 6 },
    });
    merge.current = view;
    // The conflict came while the user was typing: the keyboard stays with their text, and what
    // was typed meanwhile lands where the caret stood.
    if (holdingKeys()) {
      const typed = takeHeldKeys();
      view.b.focus();
      if (typed) view.b.dispatch({ ...view.b.state.replaceSelection(typed), userEvent: "input.type", scrollIntoView: true });
    }
    return () => {
      view.destroy();
      merge.current = null;
    };
  }, [id]);

  // A newer change on disk replaces the other side only; the user's side is left as it is.
  useEffect(() => {
    const a = merge.current?.a;
    if (a && a.state.doc.toString() !== theirs) a.dispatch({ changes: { from: 0, to: a.state.doc.length, insert: theirs } });
  }, [theirs]);

  if (!b) return null;
  return (
    <section class="conflict" aria-labelledby="conflict-title" id="conflict">
      <div class="notice notice-warn">
        <p id="conflict-title">
          <strong>“{b.title}” was changed by another program while you were editing it.</strong> Nothing has been overwritten. Choose which
          text to keep; you can also edit your side before keeping it.
        </p>
        <div class="notice-actions">
          <button class="btn btn-primary" data-choice="mine" onClick={() => resolveConflict(id, { merged: merge.current?.b.state.doc.toString() ?? bufferText(id) })}>
            Keep my version
          </button>
          <button class="btn btn-plain" data-choice="theirs" onClick={() => resolveConflict(id, "theirs")}>
            Use the version on disk
          </button>
        </div>
      </div>
      <div class="conflict-labels">
        <span>On disk</span>
        <span>Yours</span>
      </div>
      <div class="conflict-merge" ref={box} />
    </section>
  );
}
