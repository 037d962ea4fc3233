// The note as a reader sees it: Markdown rendered with markdown-it and cleaned with DOMPurify
// (no script, no handler, no frame survives); wikilinks follow on click, images come through the
// asset protocol.
import MarkdownIt from "markdown-it";
import { useMemo } from "preact/hooks";
import { bufferText, buffers } from "../../state/buffers";
import { followLink } from "../../state/linkActions";
import { renderSafe } from "./render";

const md = new MarkdownIt({ html: true, linkify: true, typographer: false });

export default function ReadingView({ id }: { id: string }) {
  const b = buffers.value.get(id);
  const path = b?.path ?? "";
  const html = useMemo(() => renderSafe(md, bufferText(id), path), [id, b?.generation, b?.base, path]);
  return (
    <article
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
