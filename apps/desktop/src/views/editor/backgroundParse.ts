// The Markdown parse of a long note is carried to its end in small slices between frames and
// keys, soon after the note opens and after each edit. The editor's own parser stops a little
// past the part in view, and while the tree stops short of the end every edit parses on towards
// it for up to 20 ms (a key in a 2 MB note took that long); once the tree covers the note, an
// edit parses again only the block it touched.
import { ensureSyntaxTree, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { type EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";

// Short enough that a key or a frame waiting behind a slice is not held up noticeably.
const SLICE_MS = 4;

export const backgroundParse = ViewPlugin.fromClass(
  class {
    private timer = 0;
    private frame = 0;
    constructor(readonly view: EditorView) {
      // Not before the note's first frame: opening it comes first.
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        this.schedule();
      });
    }
    update(u: ViewUpdate) {
      if (u.docChanged && !this.frame) this.schedule();
    }
    private schedule() {
      if (!this.timer) this.timer = window.setTimeout(this.step, 0);
    }
    private step = () => {
      this.timer = 0;
      // A view taken out of the page (its tab closed) keeps its state: no parsing for it.
      if (!this.view.dom.isConnected) return;
      const { state } = this.view;
      const end = state.doc.length;
      if (syntaxTreeAvailable(state, end)) {
        // Parsed to the end by the editor itself: the state may still hold the shorter tree.
        if (ensureSyntaxTree(state, end, 0) !== syntaxTree(state)) this.view.dispatch({});
        return;
      }
      const tree = ensureSyntaxTree(state, end, SLICE_MS);
      // The finished tree goes into the editor's state (an empty transaction takes it up).
      if (tree) this.view.dispatch({});
      else this.schedule();
    };
    destroy() {
      clearTimeout(this.timer);
      cancelAnimationFrame(this.frame);
    }
  },
);
