// The note as a reader sees it: Markdown rendered with markdown-it and cleaned with DOMPurify
// (no script, no handler, no frame survives); wikilinks follow on click, images come through the
// asset protocol.
import MarkdownIt from "markdown-it";
import { useLayoutEffect, useMemo, useRef } from "preact/hooks";
import { bufferText, buffers } from "../../state/buffers";
import { followLink } from "../../state/linkActions";
import { renderSafe } from "./render";

const md = new MarkdownIt({ html: true, linkify: true, typographer: false });

export default function ReadingView({ id }: { id: string }) {
  const b = buffers.value.get(id);
  const path = b?.path ?? "";
  const html = useMemo(() => renderSafe(md, bufferText(id), path), [id, b?.generation, b?.base, path]);
  // Shown in place of the editor (Ctrl+E, or a tab in reading mode coming to the front): the
  // keyboard that was in the note, or nowhere, comes here, where the arrow keys scroll.
  const article = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const el = document.activeElement;
    if (!el || el === document.body || el.closest(".main-area")) article.current?.focus({ preventScroll: true });
  }, [id]);
  return (
    <article
      ref={article}
      class="reading-view"
      tabIndex={0}
      aria-label="Reading view"
      onClick={(e) => {
        const a = (e.target as HTMLElement).closest("a");
        // A link out of the vault is the window's to open elsewhere.
        if (!a || a.target === "_blank") return;
        e.preventDefault();
        const target = a.getAttribute("data-target");
        if (target) void followLink(target);
      }}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
