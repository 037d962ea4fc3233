// The vault's rules for attachments and links (from its Obsidian settings, or the defaults):
// where a pasted file goes and how the link to it is written. Pure, for the editor and tests.
import type { ObsidianAppConfigDto } from "@velloran/core-bindings";

export const DEFAULT_RULES: ObsidianAppConfigDto = {
  attachment_folder_kind: "root",
  attachment_folder_path: "",
  user_ignore_filters: [],
  new_link_format: "shortest",
  use_markdown_links: false,
};

const folderOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1);
const join = (a: string, b: string) => (a ? `${a}/${b}` : b);

// The note path that `attachment_save` takes: the file lands in that path's folder, so a rule's
// folder is named through a path inside it.
export function attachmentNotePath(rules: ObsidianAppConfigDto, notePath: string): string | null {
  const sub = rules.attachment_folder_path.replace(/^\/+|\/+$/g, "");
  switch (rules.attachment_folder_kind) {
    case "fixed":
      return sub ? `${sub}/attachment` : null;
    case "same_as_note":
      return notePath || null;
    case "subfolder_of_note":
      return sub ? `${join(folderOf(notePath), sub)}/attachment` : notePath || null;
    default:
      return null;
  }
}

// `to` (a vault path) as seen from the folder `from`.
export function relativePath(from: string, to: string): string {
  const a = from ? from.split("/") : [];
  const b = to.split("/");
  let i = 0;
  while (i < a.length && i < b.length - 1 && a[i] === b[i]) i++;
  return [...a.slice(i).map(() => ".."), ...b.slice(i)].join("/");
}

// The link that a note at `notePath` writes to the saved file `saved` (a vault path). `unique`
// says whether no other file of the vault has the same name, which "shortest" needs.
export function attachmentLink(rules: ObsidianAppConfigDto, notePath: string, saved: string, image: boolean, unique: boolean): string {
  const name = baseName(saved);
  const format = rules.new_link_format;
  const target =
    format === "relative" ? relativePath(folderOf(notePath), saved) : format === "absolute" || !unique ? saved : name;
  if (rules.use_markdown_links) {
    const url = target.split("/").map(encodeURIComponent).join("/");
    return `${image ? "!" : ""}[${name.replace(/[[\]]/g, "")}](${url})`;
  }
  return `${image ? "!" : ""}[[${target}]]`;
}

export const IMAGE_NAME = /\.(png|jpe?g|gif|webp|svg|bmp|avif)$/i;

// A name for a pasted file that has none of its own ("image.png" from the clipboard).
export function pastedName(file: { name: string; type: string }, now: Date): string {
  if (file.name && file.name !== "image.png") return file.name;
  const ext = (file.type.split("/")[1] ?? "png").replace("jpeg", "jpg").replace(/[^a-z0-9]/gi, "") || "png";
  const pad = (n: number) => String(n).padStart(2, "0");
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `Pasted image ${stamp}.${ext}`;
}
