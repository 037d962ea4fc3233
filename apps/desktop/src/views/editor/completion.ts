// "[[" completes note names from the vault's index of paths.
import type { Completion, CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import type { NoteSlug } from "@velloran/core-bindings";
import { displayTitle } from "../../state/paths";

const LIMIT = 80;

// The notes whose title or path hold the typed text, best first: title prefix, path prefix,
// then anywhere; shorter first.
export function linkCandidates(slugs: readonly NoteSlug[], typed: string): NoteSlug[] {
  const q = typed.trim().toLowerCase();
  if (!q) return slugs.slice(0, LIMIT);
  const scored: { s: NoteSlug; score: number }[] = [];
  for (const s of slugs) {
    const title = displayTitle(s).toLowerCase();
    const path = s.path.toLowerCase();
    let score = -1;
    if (title.startsWith(q)) score = 0;
    else if (path.startsWith(q)) score = 1;
    else if (title.includes(q)) score = 2;
    else if (path.includes(q)) score = 3;
    if (score >= 0) scored.push({ s, score: score * 10000 + Math.min(9999, title.length) });
  }
  scored.sort((a, b) => a.score - b.score);
  return scored.slice(0, LIMIT).map((x) => x.s);
}

// What a link to `s` says: the title when no other note shares it, else the path.
function linkText(s: NoteSlug, titles: Map<string, number>): string {
  const t = displayTitle(s);
  return (titles.get(t.toLowerCase()) ?? 0) > 1 ? s.path.replace(/\.(md|markdown)$/i, "") : t;
}

export function wikilinkCompletion(getSlugs: () => readonly NoteSlug[]) {
  return (ctx: CompletionContext): CompletionResult | null => {
    const before = ctx.matchBefore(/\[\[[^\[\]\n|#]*$/);
    if (!before) return null;
    const typed = before.text.slice(2);
    const slugs = getSlugs();
    const titles = new Map<string, number>();
    for (const s of slugs) {
      const k = displayTitle(s).toLowerCase();
      titles.set(k, (titles.get(k) ?? 0) + 1);
    }
    const after = ctx.state.sliceDoc(ctx.pos, ctx.pos + 2);
    const options: Completion[] = linkCandidates(slugs, typed).map((s) => {
      const text = linkText(s, titles);
      return {
        label: displayTitle(s),
        detail: s.path,
        apply: after === "]]" ? text : `${text}]]`,
        type: "text",
      };
    });
    return { from: before.from + 2, options, filter: false };
  };
}
