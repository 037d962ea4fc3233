import { expect, test } from "vitest";
import { buildTree, dropDestination, flatten, movedPath, nameProblem, noteStem, type Row } from "./treeModel";

const slugs = ["b/note 10.md", "b/note 2.md", "a/x/deep.md", "top.markdown", "Archive/old.md", "Archive/2023/older.md"].map((path, i) => ({
  id: String(i + 1),
  path,
  title: "",
  aliases: [],
}));
const show = (rows: Row[]) => rows.map((r) => "  ".repeat(r.depth) + (r.kind === "folder" ? `${r.node.name}/ (${r.node.count})` : noteStem(r.note.path)));

test("folders come first, names in natural order; empty folders show, hidden ones and their notes do not", () => {
  const root = buildTree(slugs, ["a", "a/x", "b", "empty"], new Set(["Archive"]));
  expect(show(flatten(root, new Set(["a", "a/x", "b"])))).toEqual([
    "a/ (1)",
    "  x/ (1)",
    "    deep",
    "b/ (2)",
    "  note 2",
    "  note 10",
    "empty/ (0)",
    "top",
  ]);
  expect(root.count).toBe(4);
});

test("closed folders hide what is below them; a note's folder shows even when the folder list lacks it", () => {
  const root = buildTree(slugs, [], new Set());
  expect(show(flatten(root, new Set()))).toEqual(["a/ (1)", "Archive/ (2)", "b/ (2)", "top"]);
});

test.each([
  ["a note into another folder", { kind: "note", id: "1", path: "b/n.md" }, "a", "a/n.md"],
  ["a note to the top", { kind: "note", id: "1", path: "b/n.md" }, "", "n.md"],
  ["a note onto its own folder", { kind: "note", id: "1", path: "b/n.md" }, "b", null],
  ["a folder into a sibling", { kind: "folder", path: "a/x" }, "b", "b/x"],
  ["a folder into itself", { kind: "folder", path: "a" }, "a", null],
  ["a folder below itself", { kind: "folder", path: "a" }, "a/x", null],
  ["a folder onto its parent", { kind: "folder", path: "a/x" }, "a", null],
  ["a folder next to a name that starts the same", { kind: "folder", path: "a" }, "ab", "ab/a"],
] as const)("drop %s", (_what, d, target, want) => {
  expect(dropDestination(d, target)).toBe(want);
});

test("a folder's move carries the paths below it, and only those", () => {
  expect(movedPath("a/x/y", "a/x", "b/x")).toBe("b/x/y");
  expect(movedPath("a/x", "a/x", "b/x")).toBe("b/x");
  expect(movedPath("a/xy", "a/x", "b/x")).toBe("a/xy");
});

test.each([
  ["Plan", null],
  ["  ", "empty"],
  ["a/b", "/"],
  ["..", "."],
  [".hidden", "hidden"],
])("name %j", (name, problem) => {
  const p = nameProblem(name);
  if (problem === null) expect(p).toBeNull();
  else expect(p).toContain(problem);
});
