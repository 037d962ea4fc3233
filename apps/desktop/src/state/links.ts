// Wikilink targets: what "[[Target#Heading|Shown text]]" points at, and which note of the vault
// that is. Pure, so that the editor, the reading view and the tests share one rule.
import type { NoteSlug } from "@velloran/core-bindings";

export interface LinkTarget {
  // The note part, without heading, block or shown text ("folder/Note").
  note: string;
  // "#Heading" or "#^block" when given.
  anchor: string;
}

export function parseLinkTarget(inner: string): LinkTarget {
  const bar = inner.indexOf("|");
  const target = (bar >= 0 ? inner.slice(0, bar) : inner).trim();
  const hash = target.indexOf("#");
  return hash >= 0 ? { note: target.slice(0, hash).trim(), anchor: target.slice(hash) } : { note: target, anchor: "" };
}

// "[[inner]]" and "![[inner]]" in a line of text: group 1 is "!" for an embed, group 2 the inner.
export const WIKILINK_RE = /(!?)\[\[([^\[\]\n]+?)\]\]/g;

// The inner text of the wikilink (or embed) that the caret at `offset` of `line` stands in or
// touches, or null.
export function linkAt(line: string, offset: number): string | null {
  for (const m of line.matchAll(WIKILINK_RE)) {
    if (offset >= m.index && offset <= m.index + m[0].length) return m[2]!;
  }
  return null;
}

const stripMd = (p: string) => p.replace(/\.(md|markdown)$/i, "");
const base = (p: string) => p.slice(p.lastIndexOf("/") + 1);

// The note a link names: its vault path (with or without ".md"), the end of a path, its file
// name, its title or one of its aliases, in that order of preference; letter case is ignored
// after an exact path.
export function resolveLink(slugs: readonly NoteSlug[], note: string): NoteSlug | null {
  const want = note.trim().replace(/^\/+/, "");
  if (!want) return null;
  const lower = stripMd(want).toLowerCase();
  let bySuffix: NoteSlug | null = null;
  let byTitle: NoteSlug | null = null;
  let byName: NoteSlug | null = null;
  let byAlias: NoteSlug | null = null;
  for (const s of slugs) {
    if (s.path === want || stripMd(s.path) === want) return s;
    const p = stripMd(s.path).toLowerCase();
    if (p === lower) return s;
    if (!bySuffix && want.includes("/") && p.endsWith("/" + lower)) bySuffix = s;
    if (!byTitle && s.title.toLowerCase() === lower) byTitle = s;
    if (!byName && base(p) === lower) byName = s;
    if (!byAlias && s.aliases?.some((a) => a.toLowerCase() === lower)) byAlias = s;
  }
  return bySuffix ?? byName ?? byTitle ?? byAlias;
}

// The path a missing link's note is created at: the link text as typed, as a Markdown file.
export function newNotePathFor(note: string): string {
  const clean = note.trim().replace(/^\/+/, "");
  return /\.(md|markdown)$/i.test(clean) ? clean : `${clean}.md`;
}
