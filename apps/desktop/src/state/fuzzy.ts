// Fuzzy matching of note names for the quick switcher: every word of the query must occur in the
// note's title or path, as a run of letters (best at a word's start) or, failing that, as its
// letters in order. Names and query are folded alike, so that "cafe" finds "Café" and "strasse"
// finds "Straße". One pass over strings folded once per index, so that a keystroke stays cheap at
// 100,000 notes; only the best few get their matched ranges worked out for highlighting.

export interface Haystack {
  title: string;
  path: string;
}

export interface Prepared {
  title: string;
  path: string;
}

const ASCII = /^[\x00-\x7f]*$/;
const MARKS = /\p{M}/gu;

// Letter case and accents aside: lower case, decomposed with the combining marks dropped, and the
// case foldings lower-casing leaves out ("ß" is "ss", a final "ς" is "σ"). Most names are plain
// ASCII and take the quick way; the others are built letter by letter from a table, which keeps
// a name whose folding is all Latin-1 in the engine's one-byte strings, fast to search.
export function fold(s: string): string {
  const lower = s.toLowerCase();
  if (ASCII.test(lower)) return lower;
  // Pieces joined at the end: one flat string rather than a chain of joined ones.
  const pieces: string[] = [];
  let run = 0;
  for (let i = 0; i < lower.length; i++) {
    const c = lower.charCodeAt(i);
    if (c < 0x80) continue;
    if (run < i) pieces.push(lower.slice(run, i));
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < lower.length) {
      pieces.push(foldLetter(lower.slice(i, i + 2)));
      i++;
    } else {
      pieces.push(c < TABLE_END ? (table[c] ??= foldLetter(lower[i]!)) : foldLetter(lower[i]!));
    }
    run = i + 1;
  }
  if (run < lower.length) pieces.push(lower.slice(run));
  return pieces.join("");
}

// The Latin letters by code, the rest by letter.
const TABLE_END = 0x250;
const table: (string | undefined)[] = [];
const letters = new Map<string, string>();
function foldLetter(ch: string): string {
  let f = letters.get(ch);
  if (f === undefined) {
    f = ch.toLowerCase().normalize("NFD").replace(MARKS, "").replace(/ß/g, "ss").replace(/ς/g, "σ");
    letters.set(ch, f);
  }
  return f;
}

// `text` folded, with where each folded letter came from: folded [a, b) is text [from[a], to[b - 1]).
// A letter that folds to nothing (a combining mark) goes with the letter before it.
interface FoldedText {
  folded: string;
  from: number[] | null; // null: folding kept every position
  to: number[] | null;
}

function foldPlaces(text: string): FoldedText {
  if (ASCII.test(text)) return { folded: text.toLowerCase(), from: null, to: null };
  let folded = "";
  const from: number[] = [];
  const to: number[] = [];
  for (let i = 0; i < text.length; ) {
    const n = text.codePointAt(i)! > 0xffff ? 2 : 1;
    const f = fold(text.slice(i, i + n));
    for (let k = 0; k < f.length; k++) {
      from.push(i);
      to.push(i + n);
    }
    if (f.length === 0 && to.length > 0) to[to.length - 1] = i + n;
    folded += f;
    i += n;
  }
  return { folded, from, to };
}

// Folded ranges back onto the original text, merged.
function placeRanges(t: FoldedText, ranges: [number, number][]): [number, number][] {
  const { from, to } = t;
  if (!from || !to) return mergeRanges(ranges);
  return mergeRanges(ranges.map(([a, b]) => [from[a]!, to[b - 1]!]));
}

export const prepare = (h: Haystack): Prepared => ({ title: fold(h.title), path: fold(h.path) });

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

export const queryWords = (query: string): string[] => fold(query).split(/\s+/).filter(Boolean);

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
  const places = foldPlaces(text);
  const lower = places.folded;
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
  return placeRanges(places, ranges);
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
