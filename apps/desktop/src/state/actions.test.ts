import { expect, test } from "vitest";
import { matchesShortcut, shortcutLabel } from "./actions";
import { keyEvent as key } from "./keyEvent.testing";


test.each([
  ["Mod+S", key("s", { ctrlKey: true }), true],
  ["Mod+S", key("S", { ctrlKey: true, shiftKey: true }), false],
  ["Mod+S", key("s"), false],
  ["Mod+Shift+E", key("E", { ctrlKey: true, shiftKey: true }), true],
  ["Mod+,", key(",", { ctrlKey: true }), true],
  ["F6", key("F6"), true],
  ["F6", key("F6", { shiftKey: true }), false],
  ["Mod+Alt+B", key("b", { ctrlKey: true }), false],
])("%s against %o", (shortcut, e, want) => {
  expect(matchesShortcut(shortcut, e)).toBe(want);
});

test("shortcuts are shown as the keyboard says them", () => {
  expect(shortcutLabel("Mod+Shift+ArrowLeft")).toBe("Ctrl+Shift+Left");
  expect(shortcutLabel("Mod+k")).toBe("Ctrl+K");
});
