// Names for the vector map's clusters: the words of the notes' titles that are most typical of
// a cluster, that is frequent in it and rarer elsewhere.
const STOP = new Set(
  "a an and are as at be by for from in into is it of on or the to with without this that these those my our your note notes untitled".split(" "),
);

function words(title: string): string[] {
  return [...new Set(title.toLocaleLowerCase().split(/[^\p{L}\p{N}]+/u))].filter((w) => w.length > 2 && !STOP.has(w) && !/^\d+$/.test(w));
}

// One label per cluster number (up to the largest number present), at most two words each;
// "Cluster N" when no word stands out. Two clusters never share a label: where their words are
// the same, each gets its next most typical word that the others' label lacks, and failing
// that its number.
export function clusterLabels(points: readonly { title: string; cluster: number }[]): string[] {
  const clusters = points.reduce((m, p) => Math.max(m, p.cluster + 1), 0);
  const inCluster: Map<string, number>[] = Array.from({ length: clusters }, () => new Map());
  const sizes = new Array<number>(clusters).fill(0);
  const overall = new Map<string, number>();
  for (const p of points) {
    sizes[p.cluster]!++;
    for (const w of words(p.title)) {
      inCluster[p.cluster]!.set(w, (inCluster[p.cluster]!.get(w) ?? 0) + 1);
      overall.set(w, (overall.get(w) ?? 0) + 1);
    }
  }
  const ranked = inCluster.map((counts, c) =>
    [...counts]
      .filter(([, n]) => n >= 2 || sizes[c]! < 4)
      .map(([w, n]) => ({ w, score: (n / sizes[c]!) * Math.log(1 + points.length / overall.get(w)!) }))
      .sort((a, b) => b.score - a.score || (a.w < b.w ? -1 : 1))
      .map((s) => s.w),
  );
  const chosen = ranked.map((r) => r.slice(0, 2));
  const labels = chosen.map((top, c) => (top.length ? top.join(" · ") : `Cluster ${c + 1}`));
  for (const group of sameLabel(labels)) {
    for (const c of group) {
      const others = new Set(group.filter((o) => o !== c).flatMap((o) => chosen[o]!));
      const next = ranked[c]!.find((w) => !chosen[c]!.includes(w) && !others.has(w));
      if (next) labels[c] = `${labels[c]} · ${next}`;
    }
  }
  for (const group of sameLabel(labels)) for (const c of group) labels[c] = `${labels[c]} (cluster ${c + 1})`;
  return labels;
}

// The clusters that share a label, in groups of two or more.
function sameLabel(labels: readonly string[]): number[][] {
  const by = new Map<string, number[]>();
  labels.forEach((l, c) => by.set(l, [...(by.get(l) ?? []), c]));
  return [...by.values()].filter((g) => g.length > 1);
}

// Whether a point lies inside a polygon (even-odd rule).
export function insidePolygon(x: number, y: number, polygon: readonly (readonly [number, number])[]): boolean {
  let inside = false;
  for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i++) {
    const [xi, yi] = polygon[i]!;
    const [xj, yj] = polygon[j]!;
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}
