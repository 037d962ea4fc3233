import { describe, expect, test } from "vitest";
import { closePlan, decideOnDisk, followRename, minimalChange, newBuffer, type BufferState } from "./buffer";

const buf = (over: Partial<BufferState> = {}): BufferState => ({ ...newBuffer("n1", "a.md", "A", "one\n"), ...over });

describe("a file read again", () => {
  test.each([
    ["unchanged file, clean buffer", buf(), "one\n", "one\n", "none"],
    ["the same text with CR LF line ends", buf(), "one\r\n", "one\n", "none"],
    ["changed file, clean buffer", buf(), "two\n", "one\n", "reload"],
    ["changed file, unsaved text", buf({ generation: 3 }), "two\n", "one\nmine\n", "conflict"],
    ["the file already holds the unsaved text", buf({ generation: 3 }), "one\nmine\n", "one\nmine\n", "adopt"],
    ["unsaved text, file unchanged", buf({ generation: 1 }), "one\n", "one\nmine\n", "none"],
  ])("%s", (_what, b, disk, current, want) => {
    expect(decideOnDisk(b, disk, () => current)).toBe(want);
  });
});

describe("the edit a reload applies", () => {
  test.each([
    ["same text", "abc", "abc", null],
    ["a word changed in the middle", "the cat sat", "the dog sat", { from: 4, to: 7, insert: "dog" }],
    ["text appended", "abc", "abcdef", { from: 3, to: 3, insert: "def" }],
    ["text removed at the start", "xxabc", "abc", { from: 0, to: 2, insert: "" }],
    // A change inside a surrogate pair must not split it.
    ["one emoji for another", "a😀b", "a😁b", { from: 1, to: 3, insert: "😁" }],
  ])("%s", (_what, from, to, want) => {
    const change = minimalChange(from, to);
    expect(change).toEqual(want);
    if (change) expect(from.slice(0, change.from) + change.insert + from.slice(change.to)).toBe(to);
  });
});

describe("what a close must do first", () => {
  test("clean buffers need nothing; unsaved and failed ones are saved; conflicts and lost notes block", () => {
    const plan = closePlan([
      buf({ id: "clean" }),
      buf({ id: "dirty", generation: 2 }),
      buf({ id: "failed", generation: 1, error: { sentence: "s", action: "a", details: "d" } }),
      buf({ id: "conflict", generation: 1, disk: "changed", theirs: "x" }),
      buf({ id: "gone-dirty", generation: 1, disk: "deleted" }),
      buf({ id: "gone-clean", disk: "deleted" }),
    ]);
    expect(plan).toEqual({ save: ["dirty", "failed"], blocked: ["conflict", "gone-dirty"] });
  });
});

test.each([
  ["the note itself", "a.md", [{ from: "a.md", to: "b/a.md" }], "b/a.md"],
  ["a folder above it", "f/g/a.md", [{ from: "f", to: "h" }], "h/g/a.md"],
  ["a folder with a longer name is not its folder", "fx/a.md", [{ from: "f", to: "h" }], "fx/a.md"],
  ["no rename", "a.md", [], "a.md"],
])("a rename: %s", (_what, path, renames, want) => {
  expect(followRename(path, renames)).toBe(want);
});
