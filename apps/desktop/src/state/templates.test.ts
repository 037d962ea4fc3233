import { expect, test } from "vitest";
import { fillTemplate } from "./templates";

const at = new Date(2025, 2, 4, 9, 5, 7);

test.each([
  ["# {{title}}", "# Trip"],
  ["{{date}} {{time}}", "2025-03-04 09:05"],
  ["{{ date:DD.MM.YY }} at {{time:HH:mm:ss}}", "04.03.25 at 09:05:07"],
  ["{{Title}} twice: {{title}}", "Trip twice: Trip"],
  ["{{other}} and {{title", "{{other}} and {{title"],
])("%s", (text, want) => {
  expect(fillTemplate(text, "Trip", at)).toBe(want);
});
