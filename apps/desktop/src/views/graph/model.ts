// The pure side of the graph view: which notes and links to draw from the compact graph the
// back end sends, a note's neighbourhood, and the notes a search finds.
import type { GraphDataDto } from "@velloran/core-bindings";

export interface DrawnGraph {
  // Places of the drawn notes in the reply's lists.
  nodes: number[];
  // Pairs of places, each link once whatever its direction, no link of a note to itself and
  // none to an end outside the drawn notes.
  edges: number[];
}

// Every live note and every link between two of them; `keep`, when given, narrows the notes.
export function drawnGraph(data: GraphDataDto, keep?: Set<number>): DrawnGraph {
  const live = data.titles.length;
  const nodes: number[] = [];
  for (let i = 0; i < live; i++) if (!keep || keep.has(i)) nodes.push(i);
  const seen = new Set<number>();
  const edges: number[] = [];
  const e = data.edges;
  for (let i = 0; i + 1 < e.length; i += 2) {
    const a = e[i]!, b = e[i + 1]!;
    if (a === b || a >= live || b >= live) continue;
    if (keep && (!keep.has(a) || !keep.has(b))) continue;
    const key = a < b ? a * live + b : b * live + a;
    if (seen.has(key)) continue;
    seen.add(key);
    edges.push(a, b);
  }
  return { nodes, edges };
}

// The live notes within `depth` links of `center` (either direction), the centre included.
export function neighbourhood(data: GraphDataDto, center: number, depth: number): Set<number> {
  const live = data.titles.length;
  const out = new Set<number>([center]);
  if (center < 0 || center >= live) return out;
  const adjacent: number[][] = [];
  const e = data.edges;
  for (let i = 0; i + 1 < e.length; i += 2) {
    const a = e[i]!, b = e[i + 1]!;
    if (a >= live || b >= live || a === b) continue;
    (adjacent[a] ??= []).push(b);
    (adjacent[b] ??= []).push(a);
  }
  let frontier = [center];
  for (let d = 0; d < depth && frontier.length > 0; d++) {
    const next: number[] = [];
    for (const n of frontier) {
      for (const m of adjacent[n] ?? []) {
        if (out.has(m)) continue;
        out.add(m);
        next.push(m);
      }
    }
    frontier = next;
  }
  return out;
}

// Up to `limit` of the given titles that contain every word of the query (case folded): titles
// that start with the query first, then the shorter ones.
export function searchTitles(titles: readonly string[], query: string, limit: number, among?: readonly number[]): number[] {
  const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [];
  const q = query.trim().toLocaleLowerCase();
  const found: { i: number; rank: number }[] = [];
  const each = among ?? titles.map((_, i) => i);
  for (const i of each) {
    const t = (titles[i] ?? "").toLocaleLowerCase();
    if (!words.every((w) => t.includes(w))) continue;
    found.push({ i, rank: (t.startsWith(q) ? 0 : 1e6) + t.length });
  }
  found.sort((x, y) => x.rank - y.rank || x.i - y.i);
  return found.slice(0, limit).map((f) => f.i);
}

// Evenly spread starting places (a sunflower spiral) for notes without one: the first frame is
// calm, and the layout has no overlapping points to push apart.
export function spiral(i: number, spacing: number): [number, number] {
  const r = spacing * Math.sqrt(i + 0.5);
  const a = i * 2.399963229728653;
  return [r * Math.cos(a), r * Math.sin(a)];
}
