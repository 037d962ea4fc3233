// What the side panel reads out of a note's text: its headings, the links it makes, its inline
// tags and the lines that link to another note. Pure, so that the panels and the tests share one
// reading; code blocks and the frontmatter are never read as Markdown.
import type { NoteSlug } from "@velloran/core-bindings";
import { parseLinkTarget, resolveLink } from "./links";

export interface Heading {
  level: number;
  text: string;
  // 1-based line number in the text.
  line: number;
}

export interface OutgoingLink {
  // The note part as written ("Projects/Plan", "Plan.md").
  target: string;
  // The note it names, or null when the vault has none.
  note: NoteSlug | null;
  embed: boolean;
}

// The lines of the text with the frontmatter and fenced code blocks blanked out (kept as empty
// lines, so that numbers stay those of the text).
export function proseLines(text: string): string[] {
  const lines = text.split("\n");
  let i = 0;
  if (lines[0]?.replace(/\r$/, "") === "---") {
    for (let n = 1; n < lines.length; n++) {
      const t = lines[n]!.replace(/\r$/, "");
      if (t === "---" || t === "...") {
        for (let k = 0; k <= n; k++) lines[k] = "";
        i = n + 1;
        break;
      }
    }
  }
  let fence: string | null = null;
  for (; i < lines.length; i++) {
    const t = lines[i]!.replace(/\r$/, "");
    const m = /^ {0,3}(`{3,}|~{3,})/.exec(t);
    if (fence) {
      lines[i] = "";
      if (m && m[1]![0] === fence[0] && m[1]!.length >= fence.length && t.trim() === m[1]) fence = null;
    } else if (m) {
      fence = m[1]!;
      lines[i] = "";
    } else {
      lines[i] = t;
    }
  }
  return lines;
}

// The ATX headings ("# Title", up to six marks), in order.
export function outline(text: string): Heading[] {
  const out: Heading[] = [];
  proseLines(text).forEach((t, i) => {
    const m = /^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/.exec(t) ?? /^ {0,3}(#{1,6})[ \t]*$/.exec(t);
    if (!m) return;
    const heading = (m[2] ?? "").trim();
    if (heading) out.push({ level: m[1]!.length, text: heading, line: i + 1 });
  });
  return out;
}

const WIKILINK = /(!?)\[\[([^\[\]\n]+?)\]\]/g;
// [text](target) with a target that is not an address: a link to a file of the vault.
const MDLINK = /(!?)\[[^\]\n]*\]\(<?([^)\s>]+)>?(?:\s+"[^"]*")?\)/g;
const IMAGE_OR_FILE = /\.(png|jpe?g|gif|webp|svg|bmp|avif|pdf|mp3|mp4|webm|wav|ogg|zip)$/i;

function stripInlineCode(line: string): string {
  return line.replace(/(`+)[^`]*?\1/g, (m) => " ".repeat(m.length));
}

// The notes a text links to, each once, in the order of first appearance; links to images and
// other attachments are left out.
export function outgoingLinks(text: string, slugs: readonly NoteSlug[]): OutgoingLink[] {
  const seen = new Map<string, OutgoingLink>();
  const add = (raw: string, embed: boolean) => {
    const { note } = parseLinkTarget(raw);
    if (!note || IMAGE_OR_FILE.test(note)) return;
    const key = note.toLowerCase();
    if (seen.has(key)) return;
    seen.set(key, { target: note, note: resolveLink(slugs, note), embed });
  };
  for (const line of proseLines(text)) {
    if (!line.includes("[")) continue;
    const plain = stripInlineCode(line);
    for (const m of plain.matchAll(WIKILINK)) add(m[2]!, m[1] === "!");
    for (const m of plain.matchAll(MDLINK)) {
      const target = m[2]!;
      if (/^[a-z][a-z0-9+.-]*:/i.test(target) || target.startsWith("#")) continue;
      let decoded = target;
      try {
        decoded = decodeURI(target);
      } catch {
        // keep it as written
      }
      if (/\.(md|markdown)$/i.test(decoded.split("#")[0]!)) add(decoded.split("#")[0]!, m[1] === "!");
    }
  }
  return [...seen.values()];
}

// Inline "#tags" of the prose (not headings, not inside code), each once in the order found.
export function inlineTags(text: string): string[] {
  const out = new Map<string, string>();
  for (const line of proseLines(text)) {
    if (!line.includes("#")) continue;
    for (const m of stripInlineCode(line).matchAll(/(?:^|[\s(])#([\p{L}\p{N}_][\p{L}\p{N}_/-]*)/gu)) {
      const tag = m[1]!;
      if (/^\d+$/.test(tag)) continue;
      if (!out.has(tag.toLowerCase())) out.set(tag.toLowerCase(), tag);
    }
  }
  return [...out.values()];
}

// The lines of `text` that link to the note `target`, trimmed, at most `limit` of them.
export function linkingLines(text: string, target: NoteSlug, slugs: readonly NoteSlug[], limit = 3): string[] {
  const out: string[] = [];
  for (const line of proseLines(text)) {
    if (!line.includes("[")) continue;
    const plain = stripInlineCode(line);
    const hit =
      [...plain.matchAll(WIKILINK)].some((m) => resolveLink(slugs, parseLinkTarget(m[2]!).note)?.id === target.id) ||
      [...plain.matchAll(MDLINK)].some((m) => {
        let t = m[2]!;
        try {
          t = decodeURI(t);
        } catch {
          // as written
        }
        return /\.(md|markdown)$/i.test(t.split("#")[0]!) && resolveLink(slugs, t.split("#")[0]!)?.id === target.id;
      });
    if (hit) {
      out.push(line.trim());
      if (out.length >= limit) break;
    }
  }
  return out;
}

// A frontmatter value as the properties list shows it.
export function propertyText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (Array.isArray(value)) return value.map(propertyText).join(", ");
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

// The frontmatter's tags ("tags" or "tag", a list or a text of tags separated by commas or
// spaces), without leading "#".
export function frontmatterTags(front: Record<string, unknown> | null): string[] {
  if (!front) return [];
  const raw = front["tags"] ?? front["tag"];
  const list = Array.isArray(raw) ? raw : typeof raw === "string" ? raw.split(/[,\s]+/) : [];
  return list.map((t) => String(t ?? "").trim().replace(/^#/, "")).filter(Boolean);
}
