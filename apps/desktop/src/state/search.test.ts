import { expect, test } from "vitest";
import { freeWords, problemSpan } from "./search";

// The query language's messages quote the wrong value; the underline goes under its token.
test.each([
  ["budget created>2024-13-45", "日付は YYYY-MM-DD 形式: '2024-13-45'", "created>2024-13-45"],
  ["a updated<=2024-02-30 b", "日付は YYYY-MM-DD 形式: '2024-02-30'", "updated<=2024-02-30"],
  ["x words>=many", "words の値は数値: 'many'", "words>=many"],
  ["links>", "links の値は数値: ''", "links>"],
  ["sort:-Size plan", "sort は created/updated/title/words/links のいずれか: 'size'", "sort:-Size"],
  ['"limit:3" limit:-1', "limit は数値: '-1'", "limit:-1"],
  ["plain words", "something else", null],
])("%s", (line, message, underlined) => {
  const span = problemSpan(line, message);
  expect(span ? line.slice(span[0], span[1]) : null).toBe(underlined);
});

test("the free words leave the filters out", () => {
  expect(freeWords('harbor tag:x "two words" created>2024-01-01 sort:title')).toEqual(["harbor", "two words"]);
});
