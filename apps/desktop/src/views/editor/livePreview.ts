// Live preview: Markdown's markup is hidden on every line the caret is not on, headings are
// sized, tasks are check boxes that toggle, images and "![[embeds]]" are shown, wikilinks are
// links (Ctrl+click follows). Only the lines in view are decorated, so a long note costs what
// its visible part costs.
import { syntaxTree } from "@codemirror/language";
import { type EditorState, type Range } from "@codemirror/state";
import { Decoration, type DecorationSet, EditorView, ViewPlugin, type ViewUpdate, WidgetType } from "@codemirror/view";
import { WIKILINK_RE as WIKI_RE } from "../../state/links";
import { imageSource, isImagePath } from "./images";

// The note the editor shows: for relative image paths.
export interface PreviewContext {
  notePath: () => string;
  follow: (target: string) => void;
}

const HIDE = Decoration.replace({});

class CheckboxWidget extends WidgetType {
  constructor(readonly checked: boolean, readonly at: number) {
    super();
  }
  eq(o: CheckboxWidget) {
    return o.checked === this.checked && o.at === this.at;
  }
  toDOM(view: EditorView) {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.className = "cm-task";
    box.checked = this.checked;
    box.setAttribute("aria-label", this.checked ? "Done" : "To do");
    box.addEventListener("mousedown", (e) => e.preventDefault());
    box.addEventListener("click", (e) => {
      e.preventDefault();
      view.dispatch({ changes: { from: this.at + 1, to: this.at + 2, insert: this.checked ? " " : "x" } });
    });
    return box;
  }
  ignoreEvent() {
    return false;
  }
}

class ImageWidget extends WidgetType {
  constructor(readonly src: string, readonly alt: string) {
    super();
  }
  eq(o: ImageWidget) {
    return o.src === this.src && o.alt === this.alt;
  }
  toDOM() {
    const img = document.createElement("img");
    img.className = "cm-image";
    img.src = this.src;
    img.alt = this.alt;
    img.loading = "lazy";
    img.addEventListener("error", () => img.classList.add("broken"));
    return img;
  }
}

function caretLines(state: EditorState): Set<number> {
  const lines = new Set<number>();
  for (const r of state.selection.ranges) {
    const a = state.doc.lineAt(r.from).number;
    const b = state.doc.lineAt(r.to).number;
    for (let n = a; n <= b && n - a < 500; n++) lines.add(n);
  }
  return lines;
}

// The YAML frontmatter at the top of a note ("---" to "---"), which is data, not Markdown: its
// end offset, or 0 when the note has none.
export function frontmatterEnd(state: EditorState): number {
  const doc = state.doc;
  if (doc.lines < 2 || doc.line(1).text !== "---") return 0;
  for (let n = 2; n <= Math.min(doc.lines, 400); n++) {
    const t = doc.line(n).text;
    if (t === "---" || t === "...") return doc.line(n).to;
  }
  return 0;
}

function build(view: EditorView, ctx: PreviewContext): DecorationSet {
  const { state } = view;
  const doc = state.doc;
  const active = view.hasFocus ? caretLines(state) : new Set<number>();
  const out: Range<Decoration>[] = [];
  const offCaret = (pos: number) => !active.has(doc.lineAt(pos).number);
  const front = frontmatterEnd(state);
  if (front > 0) {
    const last = doc.lineAt(front).number;
    for (let n = 1; n <= last; n++) out.push(Decoration.line({ class: "cm-frontmatter" }).range(doc.line(n).from));
  }

  for (const { from: visibleFrom, to } of view.visibleRanges) {
    const from = Math.max(visibleFrom, front);
    if (from >= to) continue;
    syntaxTree(state).iterate({
      from,
      to,
      enter: (node) => {
        if (node.from < front) return;
        const name = node.name;
        const m = /^ATXHeading(\d)$/.exec(name) ?? /^SetextHeading(\d)$/.exec(name);
        if (m) {
          out.push(Decoration.line({ class: `cm-h cm-h${m[1]}` }).range(doc.lineAt(node.from).from));
          return;
        }
        switch (name) {
          case "HeaderMark": {
            if (!offCaret(node.from)) return;
            const line = doc.lineAt(node.from);
            // "# " at the start of a line: the mark and the space after it.
            let end = node.to;
            if (node.from === line.from && doc.sliceString(end, end + 1) === " ") end++;
            if (node.from !== line.from && node.from > line.from) {
              // the closing marks of "# Title ##"
              out.push(HIDE.range(node.from - (doc.sliceString(node.from - 1, node.from) === " " ? 1 : 0), node.to));
            } else out.push(HIDE.range(node.from, end));
            return;
          }
          case "EmphasisMark":
          case "StrikethroughMark":
          case "CodeMark":
            if (name === "CodeMark" && node.node.parent?.name === "FencedCode") return;
            if (offCaret(node.from)) out.push(HIDE.range(node.from, node.to));
            return;
          case "FencedCode": {
            const first = doc.lineAt(node.from).number;
            const last = doc.lineAt(node.to).number;
            for (let n = first; n <= last; n++) {
              const cls = n === first ? "cm-codeblock cm-codeblock-first" : n === last ? "cm-codeblock cm-codeblock-last" : "cm-codeblock";
              out.push(Decoration.line({ class: cls }).range(doc.line(n).from));
            }
            return;
          }
          case "Blockquote": {
            const first = doc.lineAt(node.from).number;
            const last = doc.lineAt(node.to).number;
            for (let n = first; n <= last; n++) out.push(Decoration.line({ class: "cm-quote" }).range(doc.line(n).from));
            return;
          }
          case "QuoteMark":
            if (offCaret(node.from)) {
              const end = doc.sliceString(node.to, node.to + 1) === " " ? node.to + 1 : node.to;
              out.push(HIDE.range(node.from, end));
            }
            return;
          case "HorizontalRule":
            out.push(Decoration.line({ class: "cm-hr" }).range(doc.lineAt(node.from).from));
            return;
          case "TaskMarker": {
            if (!offCaret(node.from)) return;
            const checked = /x/i.test(doc.sliceString(node.from + 1, node.from + 2));
            out.push(Decoration.replace({ widget: new CheckboxWidget(checked, node.from) }).range(node.from, node.to));
            if (checked) {
              const line = doc.lineAt(node.from);
              if (node.to + 1 < line.to) out.push(Decoration.mark({ class: "cm-task-done" }).range(node.to + 1, line.to));
            }
            return;
          }
          case "Link": {
            if (!offCaret(node.from)) return;
            const marks: { from: number; to: number }[] = [];
            let url: { from: number; to: number } | null = null;
            for (let c = node.node.firstChild; c; c = c.nextSibling) {
              if (c.name === "LinkMark") marks.push({ from: c.from, to: c.to });
              if (c.name === "URL") url = { from: c.from, to: c.to };
            }
            // [text](url): hide "[" , "](url)"; keep the text as the link.
            if (marks.length >= 2 && url) {
              out.push(HIDE.range(marks[0]!.from, marks[0]!.to));
              out.push(Decoration.mark({ class: "cm-link-text" }).range(marks[0]!.to, marks[1]!.from));
              out.push(HIDE.range(marks[1]!.from, node.to));
            }
            return false;
          }
          case "Image": {
            let url = "";
            for (let c = node.node.firstChild; c; c = c.nextSibling) if (c.name === "URL") url = doc.sliceString(c.from, c.to);
            const src = imageSource(url, ctx.notePath(), false);
            if (!src) return false;
            const alt = /!\[([^\]]*)\]/.exec(doc.sliceString(node.from, node.to))?.[1] ?? "";
            if (offCaret(node.from)) out.push(Decoration.replace({ widget: new ImageWidget(src, alt) }).range(node.from, node.to));
            else out.push(Decoration.widget({ widget: new ImageWidget(src, alt), side: 1 }).range(node.to));
            return false;
          }
        }
        return;
      },
    });

    // Wikilinks and embeds, which the Markdown grammar does not know.
    const text = doc.sliceString(from, to);
    WIKI_RE.lastIndex = 0;
    for (let m: RegExpExecArray | null; (m = WIKI_RE.exec(text)); ) {
      const start = from + m.index;
      const end = start + m[0].length;
      // Links are not links inside code.
      if (/Code/.test(syntaxTree(state).resolveInner(start, 1).name)) continue;
      const embed = m[1] === "!";
      const inner = m[2]!;
      const target = inner.split("|")[0]!.trim();
      const hidden = offCaret(start);
      if (embed && isImagePath(target.split("#")[0]!)) {
        const src = imageSource(target.split("#")[0]!, ctx.notePath(), true);
        if (src) {
          if (hidden) out.push(Decoration.replace({ widget: new ImageWidget(src, target) }).range(start, end));
          else out.push(Decoration.widget({ widget: new ImageWidget(src, target), side: 1 }).range(end));
          continue;
        }
      }
      const open = start + (embed ? 3 : 2);
      const close = end - 2;
      const bar = inner.indexOf("|");
      const shownFrom = bar >= 0 ? open + bar + 1 : open;
      if (hidden) out.push(HIDE.range(start, shownFrom));
      out.push(
        Decoration.mark({ class: embed ? "cm-wikilink cm-embed" : "cm-wikilink", attributes: { "data-target": target } }).range(
          hidden ? shownFrom : start,
          hidden ? close : end,
        ),
      );
      if (hidden) out.push(HIDE.range(close, end));
    }
  }
  return Decoration.set(out, true);
}

export function livePreview(ctx: PreviewContext) {
  return [
    ViewPlugin.fromClass(
      class {
        decorations: DecorationSet;
        constructor(view: EditorView) {
          this.decorations = build(view, ctx);
        }
        update(u: ViewUpdate) {
          const treeChanged = syntaxTree(u.startState) !== syntaxTree(u.state);
          if (u.docChanged || u.viewportChanged || u.selectionSet || u.focusChanged || treeChanged) {
            this.decorations = build(u.view, ctx);
          }
        }
      },
      { decorations: (p) => p.decorations },
    ),
    EditorView.domEventHandlers({
      mousedown(e) {
        if (!(e.ctrlKey || e.metaKey) || e.button !== 0) return false;
        const link = (e.target as HTMLElement).closest<HTMLElement>(".cm-wikilink");
        if (!link?.dataset.target) return false;
        e.preventDefault();
        ctx.follow(link.dataset.target);
        return true;
      },
    }),
  ];
}
