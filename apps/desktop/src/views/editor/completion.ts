// "[[" completes note names from the vault's index of paths.
import type { Completion, CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import type { NoteSlug } from "@velloran/core-bindings";
import { fold } from "../../state/fuzzy";
import { displayTitle } from "../../state/paths";

const LIMIT = 80;

export interface Candidate {
  s: NoteSlug;
  // The alias that matched, when the note was found by one.
  alias?: string;
}

// A note's names folded (case and accents aside), once per note of the index.
interface Folded {
  title: string;
  path: string;
  aliases: string[];
}
const foldedOf = new WeakMap<NoteSlug, Folded>();
function folded(s: NoteSlug): Folded {
  let f = foldedOf.get(s);
  if (!f) {
    f = { title: fold(displayTitle(s)), path: fold(s.path), aliases: (s.aliases ?? []).map(fold) };
    foldedOf.set(s, f);
  }
  return f;
}

// The notes whose title, path or an alias hold the typed text, case and accents aside, best
// first: title or alias prefix, path prefix, then anywhere; shorter first.
export function linkCandidates(slugs: readonly NoteSlug[], typed: string): Candidate[] {
  const q = fold(typed.trim());
  if (!q) return slugs.slice(0, LIMIT).map((s) => ({ s }));
  const scored: { c: Candidate; score: number }[] = [];
  const rank = (text: string, prefix: number, inside: number) => (text.startsWith(q) ? prefix : text.includes(q) ? inside : -1);
  for (const s of slugs) {
    const f = folded(s);
    let score = rank(f.title, 0, 2);
    if (score < 0) score = rank(f.path, 1, 3);
    if (score >= 0) {
      scored.push({ c: { s }, score: score * 10000 + Math.min(9999, f.title.length) });
      continue;
    }
    for (let k = 0; k < f.aliases.length; k++) {
      const a = rank(f.aliases[k]!, 0, 2);
      if (a >= 0) {
        const alias = s.aliases![k]!;
        scored.push({ c: { s, alias }, score: a * 10000 + Math.min(9999, alias.length) });
        break;
      }
    }
  }
  scored.sort((a, b) => a.score - b.score);
  return scored.slice(0, LIMIT).map((x) => x.c);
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
    const options: Completion[] = linkCandidates(slugs, typed).map(({ s, alias }) => {
      const text = alias ? `${linkText(s, titles)}|${alias}` : linkText(s, titles);
      return {
        label: alias ?? displayTitle(s),
        detail: alias ? `${displayTitle(s)} · ${s.path}` : s.path,
        apply: after === "]]" ? text : `${text}]]`,
        type: "text",
      };
    });
    return { from: before.from + 2, options, filter: false };
  };
}
