// Markdown to HTML for the reading view: wikilinks and embeds as links or images, task list
// items as check boxes, images of the vault through the asset protocol. The HTML is sanitised
// by the caller.
import DOMPurify from "dompurify";
import type { MarkdownIt } from "markdown-it";
import { imageSource, isImagePath } from "./images";

const EXTERNAL = /^(?:https?|mailto|tel):/i;

const escape = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

let installed = new WeakSet<MarkdownIt>();
let notePath = "";

function install(md: MarkdownIt): void {
  if (installed.has(md)) return;
  installed.add(md);
  md.inline.ruler.before("link", "wikilink", (state, silent) => {
    const src = state.src;
    let pos = state.pos;
    const embed = src.charCodeAt(pos) === 0x21;
    if (embed) pos++;
    if (src.charCodeAt(pos) !== 0x5b || src.charCodeAt(pos + 1) !== 0x5b) return false;
    const end = src.indexOf("]]", pos + 2);
    if (end < 0) return false;
    const inner = src.slice(pos + 2, end);
    if (!inner || inner.includes("\n") || inner.includes("[")) return false;
    if (!silent) {
      const token = state.push("wikilink", "", 0);
      token.meta = { inner, embed };
    }
    state.pos = end + 2;
    return true;
  });
  md.renderer.rules.wikilink = (tokens, i) => {
    const { inner, embed } = tokens[i]!.meta as { inner: string; embed: boolean };
    const bar = inner.indexOf("|");
    const target = (bar >= 0 ? inner.slice(0, bar) : inner).trim();
    const shown = bar >= 0 ? inner.slice(bar + 1).trim() : target;
    if (embed && isImagePath(target)) {
      const src = imageSource(target, notePath, true);
      if (src) return `<img src="${escape(src)}" alt="${escape(shown)}">`;
    }
    return `<a href="#" class="wikilink" data-target="${escape(target)}">${escape(shown)}</a>`;
  };
  // Links out of the vault open in the desktop's own handler, which a new-tab link reaches.
  const linkOpen = md.renderer.rules.link_open ?? ((tokens, i, options, _env, self) => self.renderToken(tokens, i, options));
  md.renderer.rules.link_open = (tokens, i, options, env, self) => {
    const t = tokens[i]!;
    if (EXTERNAL.test(String(t.attrGet("href") ?? ""))) {
      t.attrSet("target", "_blank");
      t.attrSet("rel", "noopener noreferrer");
    }
    return linkOpen(tokens, i, options, env, self);
  };
  const image = md.renderer.rules.image!;
  md.renderer.rules.image = (tokens, i, options, env, self) => {
    const t = tokens[i]!;
    const src = String(t.attrGet("src") ?? "");
    const resolved = imageSource(src, notePath, false);
    if (resolved) t.attrSet("src", resolved);
    return image(tokens, i, options, env, self);
  };
  // "- [ ] task" and "- [x] done" as check boxes (shown, not toggled, in the reading view).
  md.core.ruler.after("inline", "tasks", (state) => {
    for (const t of state.tokens) {
      if (t.type !== "inline" || !t.children?.length) continue;
      const first = t.children[0]!;
      const m = /^\[([ xX])\]\s/.exec(first.content);
      if (first.type !== "text" || !m) continue;
      first.content = first.content.slice(m[0].length);
      const box = new state.Token("html_inline", "", 0);
      box.content = `<input type="checkbox" disabled${m[1] === " " ? "" : " checked"}> `;
      t.children.unshift(box);
    }
    return false;
  });
}

export function renderMarkdown(md: MarkdownIt, text: string, path: string): string {
  install(md);
  notePath = path;
  // Frontmatter is the note's data, not its text.
  const body = text.replace(/^---\n[\s\S]*?\n---(\n|$)/, "");
  return md.render(body);
}

// The vault's images come through the asset protocol, an address scheme the sanitiser does not
// know: it is allowed beside its usual ones.
const SAFE_URI = /^(?:(?:https?|mailto|tel|asset):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

// A note rendered and cleaned: no script, handler or frame survives; wikilinks keep their target.
export function renderSafe(md: MarkdownIt, text: string, path: string): string {
  return DOMPurify.sanitize(renderMarkdown(md, text, path), { ADD_ATTR: ["data-target", "target"], ALLOWED_URI_REGEXP: SAFE_URI });
}

// For tests: forget the installed rules.
export function resetRender(): void {
  installed = new WeakSet();
}
