import { expect, test } from "vitest";
import { attachmentLink, attachmentNotePath, DEFAULT_RULES, pastedName, relativePath } from "./vaultRules";

const rules = (over: Partial<typeof DEFAULT_RULES>) => ({ ...DEFAULT_RULES, ...over });

test.each([
  ["root", "", "Projects/Plan.md", null],
  ["fixed", "/assets/", "Projects/Plan.md", "assets/attachment"],
  ["fixed without a folder", "", "Projects/Plan.md", null],
  ["same_as_note", "", "Projects/Plan.md", "Projects/Plan.md"],
  ["same_as_note at the root", "", "Plan.md", "Plan.md"],
  ["subfolder_of_note", "img", "Projects/Plan.md", "Projects/img/attachment"],
  ["subfolder_of_note at the root", "img", "Plan.md", "img/attachment"],
])("the attachment of %s goes where the rule says", (kind, path, note, want) => {
  const k = kind.split(" ")[0]!;
  expect(attachmentNotePath(rules({ attachment_folder_kind: k, attachment_folder_path: path }), note)).toBe(want);
});

test.each([
  ["", "a.png", "a.png"],
  ["Projects", "Projects/img/a.png", "img/a.png"],
  ["Projects/2024", "assets/a.png", "../../assets/a.png"],
  ["Projects", "Projects2/a.png", "../Projects2/a.png"],
])("from %s, %s is %s", (from, to, want) => {
  expect(relativePath(from, to)).toBe(want);
});

test.each([
  ["wikilink, shortest, unique", {}, true, true, "![[my pic.png]]"],
  ["wikilink, shortest, name taken elsewhere", {}, true, false, "![[Projects/img/my pic.png]]"],
  ["wikilink, relative", { new_link_format: "relative" }, true, true, "![[img/my pic.png]]"],
  ["wikilink, absolute, a file", { new_link_format: "absolute" }, false, true, "[[Projects/img/my pic.png]]"],
  ["markdown, shortest", { use_markdown_links: true }, true, true, "![my pic.png](my%20pic.png)"],
  ["markdown, relative", { use_markdown_links: true, new_link_format: "relative" }, true, true, "![my pic.png](img/my%20pic.png)"],
])("the link: %s", (_what, over, image, unique, want) => {
  expect(attachmentLink(rules(over), "Projects/Plan.md", "Projects/img/my pic.png", image, unique)).toBe(want);
});

test("a pasted image without a name of its own is named by the time", () => {
  const at = new Date(2025, 0, 2, 3, 4, 5);
  expect(pastedName({ name: "image.png", type: "image/png" }, at)).toBe("Pasted image 20250102030405.png");
  expect(pastedName({ name: "", type: "image/jpeg" }, at)).toBe("Pasted image 20250102030405.jpg");
  expect(pastedName({ name: "scan.pdf", type: "application/pdf" }, at)).toBe("scan.pdf");
});
