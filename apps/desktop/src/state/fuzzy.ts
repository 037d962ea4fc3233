// Fuzzy matching of note names for the quick switcher: every word of the query must occur in the
// note's title or path, as a run of letters (best at a word's start) or, failing that, as its
// letters in order. One pass over plain lower-cased strings, so that a keystroke stays cheap at
// 100,000 notes; only the best few get their matched ranges worked out for highlighting.

export interface Haystack {
  title: string;
  path: string;
}

export interface Prepared {
  title: string;
  path: string;
}

export const prepare = (h: Haystack): Prepared => ({ title: h.title.toLowerCase(), path: h.path.toLowerCase() });

const isBoundary = (s: string, i: number): boolean => {
  if (i === 0) return true;
  const c = s.charCodeAt(i - 1);
  // space, "/", "-", "_", ".", "(", "[", "#"
  return c === 32 || c === 47 || c === 45 || c === 95 || c === 46 || c === 40 || c === 91 || c === 35;
};

// The score of one word in one text: 0 when its letters are not there in order.
function wordScore(text: string, word: string): number {
  const at = text.indexOf(word);
  if (at >= 0) {
    let best = isBoundary(text, at) ? 3 : 2;
    if (best === 2) {
      // A later occurrence may start a word ("gar" in "cigar garden").
      for (let i = text.indexOf(word, at + 1); i >= 0; i = text.indexOf(word, i + 1)) {
        if (isBoundary(text, i)) {
          best = 3;
          break;
        }
      }
    }
    return best + (at === 0 ? 1 : 0) + word.length / (text.length + 1);
  }
  // Letters in order, each gap costing a little.
  let from = 0;
  let gaps = 0;
  for (let k = 0; k < word.length; k++) {
    const i = text.indexOf(word[k]!, from);
    if (i < 0) return 0;
    if (k > 0 && i !== from) gaps++;
    from = i + 1;
  }
  return Math.max(0.1, 1 - gaps / (word.length + 1));
}

export interface Match {
  index: number;
  score: number;
}

export const queryWords = (query: string): string[] => query.toLowerCase().split(/\s+/).filter(Boolean);

// The best `limit` items for `query`, best first; the title counts twice the path. An empty
// query matches nothing.
export function fuzzyMatch(query: string, items: readonly Prepared[], limit: number): Match[] {
  const words = queryWords(query);
  if (words.length === 0 || limit <= 0) return [];
  const top: Match[] = [];
  let floor = -1;
  for (let index = 0; index < items.length; index++) {
    const it = items[index]!;
    let score = 0;
    for (const w of words) {
      const t = wordScore(it.title, w) * 2;
      const p = t >= 4 ? 0 : wordScore(it.path, w);
      const s = Math.max(t, p);
      if (s === 0) {
        score = -1;
        break;
      }
      score += s;
    }
    if (score < 0 || (top.length >= limit && score <= floor)) continue;
    // Shorter names first among equals: "Plan" before "Planning notes".
    score -= it.title.length / 10000;
    let at = top.length;
    while (at > 0 && top[at - 1]!.score < score) at--;
    top.splice(at, 0, { index, score });
    if (top.length > limit) top.pop();
    floor = top.length >= limit ? top[top.length - 1]!.score : -1;
  }
  return top;
}

// The ranges of `text` that the query's words matched, for highlighting: [start, end) pairs in
// order, not overlapping.
export function matchedRanges(text: string, query: string): [number, number][] {
  const lower = text.toLowerCase();
  // Lower-casing can change lengths (rare letters); highlight nothing rather than the wrong place.
  if (lower.length !== text.length) return [];
  const ranges: [number, number][] = [];
  for (const w of queryWords(query)) {
    const at = lower.indexOf(w);
    if (at >= 0) {
      ranges.push([at, at + w.length]);
      continue;
    }
    let from = 0;
    const letters: [number, number][] = [];
    for (const ch of w) {
      const i = lower.indexOf(ch, from);
      if (i < 0) {
        letters.length = 0;
        break;
      }
      letters.push([i, i + ch.length]);
      from = i + ch.length;
    }
    ranges.push(...letters);
  }
  return mergeRanges(ranges);
}

// The ranges where any of `words` occurs in `text`, letter case aside (search hits).
export function wordRanges(text: string, words: readonly string[]): [number, number][] {
  const lower = text.toLowerCase();
  if (lower.length !== text.length) return [];
  const found: [number, number][] = [];
  for (const w of words) {
    const lw = w.toLowerCase();
    if (!lw) continue;
    for (let i = lower.indexOf(lw); i >= 0; i = lower.indexOf(lw, i + lw.length)) found.push([i, i + lw.length]);
  }
  return mergeRanges(found);
}

function mergeRanges(ranges: [number, number][]): [number, number][] {
  ranges.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return merged;
}
