import { expect, test } from "vitest";
import { fuzzyMatch, matchedRanges, prepare, wordRanges } from "./fuzzy";

const notes = [
  { title: "Planning notes", path: "Work/Planning notes.md" },
  { title: "Plan", path: "Work/Plan.md" },
  { title: "Harbour plan", path: "Projects/Harbour plan.md" },
  { title: "Cigar garden", path: "Home/Cigar garden.md" },
  { title: "Gardening", path: "Home/Gardening.md" },
  { title: "Daily", path: "Journal/2024/2024-03-01.md" },
].map(prepare);
const titles = (q: string) => fuzzyMatch(q, notes, 10).map((m) => notes[m.index]!.title);

test.each([
  ["a name's start ranks first, shorter names before longer", "plan", ["plan", "planning notes", "harbour plan"]],
  ["every word must match, in any order", "plan harb", ["harbour plan"]],
  ["a word's start beats the middle of a word", "gar", ["gardening", "cigar garden"]],
  ["letters in order match when no run does", "pnts", ["planning notes"]],
  ["the path counts when the title does not", "2024-03", ["daily"]],
  ["letter case does not matter", "HARBOUR", ["harbour plan"]],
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
