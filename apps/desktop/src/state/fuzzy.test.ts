import { expect, test } from "vitest";
import { fuzzyMatch, matchedRanges, prepare, wordRanges } from "./fuzzy";

const raw = [
  { title: "Planning notes", path: "Work/Planning notes.md" },
  { title: "Plan", path: "Work/Plan.md" },
  { title: "Harbour plan", path: "Projects/Harbour plan.md" },
  { title: "Cigar garden", path: "Home/Cigar garden.md" },
  { title: "Gardening", path: "Home/Gardening.md" },
  { title: "Daily", path: "Journal/2024/2024-03-01.md" },
  { title: "Café menu", path: "Home/Café menu.md" },
  { title: "Über uns", path: "Work/Über uns.md" },
  { title: "Hauptstraße 5", path: "Home/Hauptstraße 5.md" },
  { title: "Cafe\u0301 decomposed", path: "Home/Cafe\u0301 decomposed.md" },
  { title: "Οδός Αθηνάς", path: "Greek/street.md" },
];
const notes = raw.map(prepare);
// Lower-cased so that the rows read short; composed so that a decomposed accent reads as one.
const titles = (q: string) => fuzzyMatch(q, notes, 10).map((m) => raw[m.index]!.title.toLowerCase().normalize("NFC"));

test.each([
  ["a name's start ranks first, shorter names before longer", "plan", ["plan", "planning notes", "harbour plan"]],
  ["every word must match, in any order", "plan harb", ["harbour plan"]],
  ["a word's start beats the middle of a word", "gar", ["gardening", "cigar garden"]],
  ["letters in order match when no run does", "pnts", ["planning notes"]],
  ["the path counts when the title does not", "2024-03", ["daily"]],
  ["letter case does not matter", "HARBOUR", ["harbour plan"]],
  ["accents do not matter in the name", "cafe", ["café menu", "café decomposed"]],
  ["nor in the query", "cafè", ["café menu", "café decomposed"]],
  ["a capital with an accent", "uber", ["über uns"]],
  ["ß is ss", "strasse", ["hauptstraße 5"]],
  ["a final sigma is a sigma", "αθηνασ", ["οδός αθηνάς"]],
  ["nothing matches", "zzz", []],
  ["an empty query matches nothing", "  ", []],
])("%s", (_what, q, want) => {
  expect(titles(q)).toEqual(want);
});

test("only the best `limit` come back, best first", () => {
  const many = Array.from({ length: 1000 }, (_, i) => prepare({ title: `note ${i}`, path: `n/${i}.md` }));
  many.push(prepare({ title: "note", path: "note.md" }));
  const top = fuzzyMatch("note", many, 3);
  expect(top).toHaveLength(3);
  expect(many[top[0]!.index]!.title).toBe("note");
  expect(top[0]!.score).toBeGreaterThanOrEqual(top[1]!.score);
});

test.each([
  ["a run", "Harbour plan", "plan", [[8, 12]]],
  ["two words, merged when they touch", "Harbour plan", "har bour", [[0, 7]]],
  ["letters in order, each at its first place", "Planning notes", "pnts", [[0, 1], [3, 4], [11, 12], [13, 14]]],
  ["an accented letter is highlighted whole", "Café menu", "cafe", [[0, 4]]],
  ["a combining mark goes with its letter", "Cafe\u0301 menu", "cafe", [[0, 5]]],
  ["places after an accent stay right", "Café menu", "menu", [[5, 9]]],
  ["ß found by ss is highlighted alone", "Hauptstraße", "strasse", [[5, 11]]],
  ["one s of ss is half of ß, and shows it", "Straße", "ss", [[4, 5]]],
  ["a letter beyond the basic plane keeps both halves", "𝒜 Über", "uber", [[3, 7]]],
  ["no match", "Plan", "x", []],
])("matched ranges: %s", (_what, text, q, want) => {
  expect(matchedRanges(text, q)).toEqual(want);
});

test("search hits mark every occurrence of each word", () => {
  expect(wordRanges("Alpha beta ALPHA", ["alpha"])).toEqual([
    [0, 5],
    [11, 16],
  ]);
});
