// The one CodeMirror view of the window and the editor state of every open buffer: switching
// tabs swaps states, so each note keeps its text, undo history, selection and scroll. It is the
// buffers' text host: it hands out live text and applies reloads without moving the caret.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Annotation, EditorState, type Extension } from "@codemirror/state";
import { drawSelection, EditorView, keymap, placeholder } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { findAction, matchesShortcut, registerActions } from "../../state/actions";
import { minimalChange } from "../../state/buffer";
import { edited, getBuffer, setTextHost, takeLoadedText, type TextHost } from "../../state/buffers";
import { followLink } from "../../state/linkActions";
import { linkAt } from "../../state/links";
import { slugs } from "../../state/paths";
import { wikilinkCompletion } from "./completion";
import { livePreview } from "./livePreview";
import { panelHooks } from "./panelHooks";

const external = Annotation.define<boolean>();

const markdownStyle = HighlightStyle.define([
  { tag: tags.heading, class: "tok-heading" },
  { tag: tags.strong, class: "tok-strong" },
  { tag: tags.emphasis, class: "tok-em" },
  { tag: tags.strikethrough, class: "tok-strike" },
  { tag: tags.link, class: "tok-link" },
  { tag: tags.url, class: "tok-url" },
  { tag: tags.monospace, class: "tok-code" },
  { tag: tags.quote, class: "tok-quote" },
  { tag: [tags.processingInstruction, tags.meta], class: "tok-mark" },
  { tag: tags.contentSeparator, class: "tok-hr" },
  { tag: tags.list, class: "tok-list" },
]);

class Host implements TextHost {
  view: EditorView | null = null;
  current: string | null = null;
  private states = new Map<string, EditorState>();
  private scrolls = new Map<string, number>();
  private extensions: Extension[];

  constructor() {
    this.extensions = [
      history(),
      drawSelection(),
      EditorView.lineWrapping,
      markdown({ base: markdownLanguage, addKeymap: true }),
      syntaxHighlighting(markdownStyle),
      search({ top: true }),
      highlightSelectionMatches(),
      closeBrackets(),
      autocompletion({ override: [wikilinkCompletion(() => slugs.value)], icons: false }),
      // Following the link at the caret by its shortcut (as the user set it) comes before the
      // editor's own use of the same keys.
      keymap.of([{ any: (view, e) => matchesShortcut(findAction(FOLLOW)?.shortcut ?? "", e) && this.followAtCaret(view) }]),
      keymap.of([...closeBracketsKeymap, ...completionKeymap, ...searchKeymap, ...historyKeymap, indentWithTab, ...defaultKeymap]),
      placeholder("Start writing…"),
      livePreview({
        notePath: () => (this.current ? (getBuffer(this.current)?.path ?? "") : ""),
        follow: (target) => void followLink(target),
      }),
      EditorView.contentAttributes.of({ "aria-label": "Note text", spellcheck: "true" }),
      panelHooks(() => this.current),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged || !this.current) return;
        if (u.transactions.some((t) => t.annotation(external))) return;
        edited(this.current);
      }),
    ];
    setTextHost(this);
  }

  private stateFor(id: string): EditorState {
    let s = this.states.get(id);
    if (!s) {
      const { text, atEnd } = takeLoadedText(id);
      s = EditorState.create({ doc: text, selection: atEnd ? { anchor: text.length } : undefined, extensions: this.extensions });
      this.states.set(id, s);
    }
    return s;
  }

  // Puts the view into `parent` showing buffer `id`.
  show(parent: HTMLElement, id: string): EditorView {
    if (!this.view) {
      this.view = new EditorView({ state: this.stateFor(id), parent });
      this.current = id;
      return this.view;
    }
    if (this.view.dom.parentElement !== parent) parent.appendChild(this.view.dom);
    if (this.current !== id) {
      if (this.current && this.states.has(this.current)) {
        this.states.set(this.current, this.view.state);
        this.scrolls.set(this.current, this.view.scrollDOM.scrollTop);
      }
      this.current = id;
      this.view.setState(this.stateFor(id));
      const top = this.scrolls.get(id) ?? 0;
      requestAnimationFrame(() => {
        if (this.current === id && this.view) this.view.scrollDOM.scrollTop = top;
      });
    }
    return this.view;
  }

  text(id: string): string | undefined {
    if (this.view && this.current === id) return this.view.state.doc.toString();
    return this.states.get(id)?.doc.toString();
  }

  replace(id: string, text: string): void {
    if (this.view && this.current === id) {
      const change = minimalChange(this.view.state.doc.toString(), text);
      if (change) this.view.dispatch({ changes: change, annotations: [external.of(true)] });
      return;
    }
    const s = this.states.get(id);
    if (!s) return;
    const change = minimalChange(s.doc.toString(), text);
    if (change) this.states.set(id, s.update({ changes: change, annotations: [external.of(true)] }).state);
  }

  // Opens the note of the link the caret stands in; false when it stands in none.
  followAtCaret(view: EditorView | null = this.view): boolean {
    if (!view) return false;
    const head = view.state.selection.main.head;
    const line = view.state.doc.lineAt(head);
    const inner = linkAt(line.text, head - line.from);
    if (inner === null) return false;
    void followLink(inner);
    return true;
  }

  hasFocus(id: string): boolean {
    return !!this.view && this.current === id && this.view.hasFocus;
  }

  // Where the caret of buffer `id` stands.
  caret(id: string): number {
    if (this.view && this.current === id) return this.view.state.selection.main.head;
    return this.states.get(id)?.selection.main.head ?? 0;
  }

  forget(id: string): void {
    this.states.delete(id);
    this.scrolls.delete(id);
    if (this.current === id) this.current = null;
  }

  // Re-keys a buffer's state (a buffer saved as a new note).
  rename(from: string, to: string): void {
    const s = from === this.current && this.view ? this.view.state : this.states.get(from);
    if (!s) return;
    this.states.set(to, s);
    this.states.delete(from);
    if (this.current === from) this.current = to;
  }
}

export const editorHost = new Host();

const FOLLOW = "note.follow-link";
registerActions([
  { id: FOLLOW, label: "Follow link at cursor", shortcut: "Mod+Enter", enabled: () => editorHost.current !== null, run: () => void editorHost.followAtCaret() },
]);
