import { expect, test } from "vitest";
import { frontmatterTags, inlineTags, linkingLines, outgoingLinks, outline } from "./noteText";

const slugs = [
  { id: "p", path: "Projects/Plan.md", title: "Plan", aliases: [] },
  { id: "b", path: "Budget.md", title: "Budget", aliases: [] },
];

const note = [
  "---",
  "title: # not a heading",
  "tags: [a]",
  "---",
  "# Plan",
  "See [[Budget|the money]] and [[Missing note]].",
  "```",
  "# not a heading either [[Budget]] #nottag",
  "```",
  "## Steps ##",
  "Inline `[[Plan]]` is code; ![[photo.png]] is an image; [doc](Projects/Plan.md) links; #todo and #2024 and x#y.",
  "  ### Deep",
].join("\n");

test("outline: ATX headings with their line numbers, none from frontmatter or code", () => {
  expect(outline(note)).toEqual([
    { level: 1, text: "Plan", line: 5 },
    { level: 2, text: "Steps", line: 10 },
    { level: 3, text: "Deep", line: 12 },
  ]);
});

test("outgoing links: each note once, resolved or not, no images, no code", () => {
  expect(outgoingLinks(note, slugs).map((l) => [l.target, l.note?.id ?? null])).toEqual([
    ["Budget", "b"],
    ["Missing note", null],
    ["Projects/Plan.md", "p"],
  ]);
});

test.each([
  ["prose tags, not numbers, code or words with #", note, ["todo"]],
  ["one per name whatever the case", "#Work and #work (#home)", ["Work", "home"]],
  ["nested tags", "#area/sub-topic", ["area/sub-topic"]],
])("inline tags: %s", (_what, text, want) => {
  expect(inlineTags(text)).toEqual(want);
});

test("linking lines: the lines that link to the target, not those in code", () => {
  expect(linkingLines(note, slugs[0]!, slugs)).toEqual([
    "Inline `[[Plan]]` is code; ![[photo.png]] is an image; [doc](Projects/Plan.md) links; #todo and #2024 and x#y.",
  ]);
  expect(linkingLines(note, slugs[1]!, slugs)).toEqual(["See [[Budget|the money]] and [[Missing note]]."]);
});

test.each([
  [{ tags: ["a", "#b"] }, ["a", "b"]],
  [{ tags: "a, b c" }, ["a", "b", "c"]],
  [{ tag: "solo" }, ["solo"]],
  [{ title: "x" }, []],
  [null, []],
])("frontmatter tags of %j", (front, want) => {
  expect(frontmatterTags(front)).toEqual(want);
});
