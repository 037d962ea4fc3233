import { expect, test } from "vitest";
import { matchesShortcut } from "./actions";
import { keyEvent as ev } from "./keyEvent.testing";
import { clashes, importedShortcuts, obsidianKey, shortcutOfEvent, usableShortcut } from "./shortcutKeys";


test.each([
  [ev("k", { ctrlKey: true }), "Mod+K"],
  [ev("K", { ctrlKey: true, shiftKey: true }), "Mod+Shift+K"],
  [ev(",", { ctrlKey: true }), "Mod+,"],
  [ev("?", { ctrlKey: true, shiftKey: true }), "Mod+?"],
  [ev("ArrowUp", { altKey: true, shiftKey: true }), "Alt+Shift+ArrowUp"],
  [ev("F5"), "F5"],
  [ev("Control", { ctrlKey: true }), null],
])("the key %o is %s, and that shortcut matches it again", (e, want) => {
  expect(shortcutOfEvent(e)).toBe(want);
  if (want) expect(matchesShortcut(want, e)).toBe(true);
});

test.each([
  ["Mod+K", true],
  ["Alt+ArrowUp", true],
  ["F2", true],
  ["K", false],
  ["Shift+K", false],
])("%s may be a shortcut: %s", (s, want) => {
  expect(usableShortcut(s)).toBe(want);
});

test.each([
  ["Mod-Shift-f", "Mod+Shift+F"],
  ["Ctrl-Enter", "Mod+Enter"],
  ["Alt-Mod-ArrowUp", "Mod+Alt+ArrowUp"],
  ["F3", "F3"],
  ["Mod--", "Mod+-"],
])("the Obsidian key %s is %s", (key, want) => {
  expect(obsidianKey(key)).toBe(want);
});

test("imported shortcuts go to the first registered action of their name, once", () => {
  const hotkeys = [
    { action: "search", key: "Mod-Shift-f" },
    { action: "save", key: "Mod-F3" },
    { action: "search", key: "Mod-o" },
    { action: "graph", key: "Ctrl-g" },
  ];
  const have = new Set(["view.search", "note.save"]);
  expect(importedShortcuts(hotkeys, (id) => have.has(id))).toEqual({ "view.search": "Mod+Shift+F", "note.save": "Mod+F3" });
});

test("actions sharing a shortcut are found, whatever its letter case", () => {
  const found = clashes([
    { id: "a", shortcut: "Mod+K" },
    { id: "b", shortcut: "Mod+k" },
    { id: "c", shortcut: "Mod+S" },
    { id: "d" },
  ]);
  expect([...found.values()]).toEqual([["a", "b"]]);
});
