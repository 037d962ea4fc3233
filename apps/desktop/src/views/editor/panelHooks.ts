// What the editor does for the side panel and for files: it tells the panel when the text has
// settled after typing, shows the line an outline entry names, and turns files pasted or dropped
// into it into attachments (saved where the vault's rules say, linked at the caret) or, for
// Markdown files, into imported notes linked at the caret.
import { effect } from "@preact/signals";
import type { Extension } from "@codemirror/state";
import { EditorSelection } from "@codemirror/state";
import { EditorView, ViewPlugin } from "@codemirror/view";
import { getBuffer } from "../../state/buffers";
import { jumpRequest, noteTextChanged } from "../../state/sidepanel";
import { importFiles, isMarkdownFile, saveAttachment } from "../../state/transfer";
import { displayTitle, slugs } from "../../state/paths";

const SETTLE_MS = 300;

// A drop the editor took care of: the window's own drop handling leaves it alone.
export const HANDLED = "velloranHandled";

async function insertFiles(view: EditorView, files: File[], at: number, noteId: string | null): Promise<void> {
  const notePath = noteId ? (getBuffer(noteId)?.path ?? "") : "";
  const links: string[] = [];
  const md = files.filter((f) => isMarkdownFile(f.name));
  if (md.length > 0) {
    const folder = notePath.includes("/") ? notePath.slice(0, notePath.lastIndexOf("/")) : null;
    const before = new Set(slugs.value.map((s) => s.id));
    await importFiles(md, folder);
    for (const s of slugs.value) if (!before.has(s.id)) links.push(`[[${displayTitle(s)}]]`);
  }
  for (const f of files) {
    if (isMarkdownFile(f.name)) continue;
    const link = await saveAttachment(f, notePath);
    if (link) links.push(link);
  }
  if (links.length === 0) return;
  const pos = Math.min(at, view.state.doc.length);
  // Links of their own lines, never glued to the text around the drop.
  const doc = view.state.doc;
  const before = pos > 0 && doc.sliceString(pos - 1, pos) !== "\n" ? "\n" : "";
  const after = pos < doc.length && doc.sliceString(pos, pos + 1) !== "\n" ? "\n" : "";
  const text = before + links.join("\n") + after;
  view.dispatch({ changes: { from: pos, insert: text }, selection: EditorSelection.cursor(pos + text.length), scrollIntoView: true });
  view.focus();
}

export function panelHooks(currentId: () => string | null): Extension {
  return [
    ViewPlugin.fromClass(
      class {
        timer: ReturnType<typeof setTimeout> | undefined;
        stop: () => void;
        constructor(readonly view: EditorView) {
          let seen = jumpRequest.peek()?.n ?? 0;
          this.stop = effect(() => {
            const r = jumpRequest.value;
            if (!r || r.n === seen) return;
            seen = r.n;
            if (r.noteId !== currentId()) return;
            const doc = this.view.state.doc;
            const line = doc.line(Math.max(1, Math.min(doc.lines, r.line)));
            this.view.dispatch({ selection: EditorSelection.cursor(line.from), effects: EditorView.scrollIntoView(line.from, { y: "start", yMargin: 24 }) });
            this.view.focus();
          });
        }
        update(u: { docChanged: boolean }) {
          if (!u.docChanged) return;
          clearTimeout(this.timer);
          this.timer = setTimeout(noteTextChanged, SETTLE_MS);
        }
        destroy() {
          clearTimeout(this.timer);
          this.stop();
        }
      },
    ),
    EditorView.domEventHandlers({
      paste(e, view) {
        const files = [...(e.clipboardData?.files ?? [])];
        if (files.length === 0) return false;
        e.preventDefault();
        void insertFiles(view, files, view.state.selection.main.head, currentId());
        return true;
      },
      drop(e, view) {
        const files = [...(e.dataTransfer?.files ?? [])];
        if (files.length === 0) return false;
        e.preventDefault();
        (e as unknown as Record<string, boolean>)[HANDLED] = true;
        const at = view.posAtCoords({ x: e.clientX, y: e.clientY }) ?? view.state.selection.main.head;
        void insertFiles(view, files, at, currentId());
        return true;
      },
    }),
  ];
}
