import { expect, test } from "vitest";
import { linkCandidates } from "../views/editor/completion";
import { linkAt, newNotePathFor, parseLinkTarget, resolveLink } from "./links";

const slugs = [
  { id: "1", path: "Projects/Harbour plan.md", title: "Harbour plan", aliases: [] },
  { id: "2", path: "Archive/Harbour plan.md", title: "Old harbour plan", aliases: [] },
  { id: "3", path: "Daily/2024-01-01.md", title: "", aliases: [] },
  { id: "4", path: "Ideas.md", title: "Things to try", aliases: ["Backlog", "Someday"] },
  { id: "5", path: "Home/Café menu.md", title: "Café menu", aliases: ["Übersicht"] },
  { id: "6", path: "Berlin/Hauptstraße.md", title: "", aliases: [] },
];

test.each([
  ["Harbour plan|the plan", { note: "Harbour plan", anchor: "" }],
  ["Harbour plan#Budget", { note: "Harbour plan", anchor: "#Budget" }],
  ["Daily/2024-01-01#^abc|day", { note: "Daily/2024-01-01", anchor: "#^abc" }],
])("parse [[%s]]", (inner, want) => {
  expect(parseLinkTarget(inner)).toEqual(want);
});

test.each([
  ["an exact path", "Archive/Harbour plan.md", "2"],
  ["a path without .md", "Archive/Harbour plan", "2"],
  ["the end of a path", "Projects/harbour PLAN", "1"],
  ["a file name two notes share: the first listed", "harbour plan", "1"],
  ["a title", "things to try", "4"],
  ["an alias", "someday", "4"],
  ["a date note by file name", "2024-01-01", "3"],
  ["nothing", "Missing note", null],
])("resolve %s", (_what, note, id) => {
  expect(resolveLink(slugs, note)?.id ?? null).toBe(id);
});

test("a missing link's note is made at the typed path", () => {
  expect(newNotePathFor("Projects/New idea")).toBe("Projects/New idea.md");
  expect(newNotePathFor("Plan.md")).toBe("Plan.md");
});

test("completion puts title prefixes first, finds aliases, and leaves out notes without the text", () => {
  const ids = (typed: string) => linkCandidates(slugs, typed).map((c) => [c.s.id, c.alias ?? ""]);
  expect(ids("harb")).toEqual([["1", ""], ["2", ""]]);
  expect(ids("daily")).toEqual([["3", ""]]);
  expect(ids("backl")).toEqual([["4", "Backlog"]]);
  expect(ids("zzz")).toEqual([]);
});

test.each([
  ["accents in the title", "cafe", [["5", ""]]],
  ["accents in the query", "CAFÉ M", [["5", ""]]],
  ["an alias with an umlaut", "ubers", [["5", "Übersicht"]]],
  ["ß in the file name", "hauptstrasse", [["6", ""]]],
])("completion sets case and accents aside: %s", (_what, typed, want) => {
  expect(linkCandidates(slugs, typed).map((c) => [c.s.id, c.alias ?? ""])).toEqual(want);
});

// The caret in a link, on either bracket or just after it, names it; beside it, it does not.
test.each([
  ["See [[Alpha]] and ![[Beta|b]].", 4, "Alpha"],
  ["See [[Alpha]] and ![[Beta|b]].", 8, "Alpha"],
  ["See [[Alpha]] and ![[Beta|b]].", 13, "Alpha"],
  ["See [[Alpha]] and ![[Beta|b]].", 14, null],
  ["See [[Alpha]] and ![[Beta|b]].", 23, "Beta|b"],
  ["See [[Alpha]] and ![[Beta|b]].", 3, null],
  ["[[東京 メモ]]", 3, "東京 メモ"],
  ["[[open", 3, null],
])("link at %j offset %i", (line, offset, want) => {
  expect(linkAt(line, offset)).toBe(want);
});
