// Files in and out of the vault: attachments pasted or dropped into a note (saved where the
// vault's rules say, linked at the caret), Markdown files imported as notes (dropped on the window
// or chosen with the page's file input), and a note exported as HTML to a path the native save
// dialog gives, with its images linked or copied beside it; printing goes through the web view.
import { signal } from "@preact/signals";
import { commands, type ObsidianAppConfigDto } from "@velloran/core-bindings";
import { invoke } from "@velloran/shell/core";
import { openNote } from "./buffers";
import { call } from "./call";
import { explain } from "./errors";
import { imageNames, refreshImageNames } from "./media";
import { toast, toastError } from "./notices";
import { refreshPaths } from "./paths";
import { onVaultClosed, onVaultOpened, status } from "./vault";
import { attachmentLink, attachmentNotePath, DEFAULT_RULES, IMAGE_NAME, pastedName } from "./vaultRules";

export const vaultRules = signal<ObsidianAppConfigDto>(DEFAULT_RULES);

export async function refreshVaultRules(): Promise<void> {
  try {
    vaultRules.value = await call("vault_obsidian_config", commands.vaultObsidianConfig());
  } catch {
    vaultRules.value = DEFAULT_RULES;
  }
}
onVaultOpened(refreshVaultRules);
onVaultClosed(() => {
  vaultRules.value = DEFAULT_RULES;
});

// The whole of a file or blob as base64 (what the commands take for bytes).
export function toBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => {
      const url = String(r.result ?? "");
      resolve(url.slice(url.indexOf(",") + 1));
    };
    r.onerror = () => reject(r.error ?? new Error("the file could not be read"));
    r.readAsDataURL(blob);
  });
}

export const isMarkdownFile = (name: string) => /\.(md|markdown)$/i.test(name);

// Saves a file into the vault for the note at `notePath`; the link to write at the caret, or
// null when it failed (the user has been told).
export async function saveAttachment(file: File, notePath: string): Promise<string | null> {
  const rules = vaultRules.value;
  const name = pastedName(file, new Date());
  const ext = name.includes(".") ? null : (file.type.split("/")[1] ?? null);
  try {
    const bytes = await toBase64(file);
    const saved = await call("attachment_save", commands.attachmentSave(attachmentNotePath(rules, notePath), name, ext, bytes));
    const base = saved.slice(saved.lastIndexOf("/") + 1);
    const key = base.toLowerCase();
    const image = IMAGE_NAME.test(base);
    const known = imageNames.value[key];
    const unique = !known || known === saved;
    if (image) imageNames.value = { ...imageNames.value, [key]: unique ? saved : known! };
    // The back end renews its map of image names in the background; take it once it has.
    setTimeout(() => void refreshImageNames(), 1500);
    return attachmentLink(rules, notePath, saved, image, unique);
  } catch (e) {
    toastError(explain(e, "attach", name));
    return null;
  }
}

// The folder a drop at this element means: a folder row's own folder, a note row's folder (a
// tree row says which with its data-drop, "" for the vault's top folder).
export function folderAt(el: Element | null): string | null {
  const treeRow = el?.closest<HTMLElement>("[data-drop]");
  if (treeRow) return treeRow.dataset.drop || null;
  const folderRow = el?.closest<HTMLElement>("[data-folder]");
  if (folderRow) return folderRow.dataset.folder ?? null;
  const noteRow = el?.closest<HTMLElement>("[data-path]");
  const p = noteRow?.dataset.path;
  if (p && p.includes("/")) return p.slice(0, p.lastIndexOf("/"));
  return null;
}

// Imports Markdown files as notes into `folder` (the vault root when null); opens the last.
export async function importFiles(files: readonly File[], folder: string | null): Promise<number> {
  const md = files.filter((f) => isMarkdownFile(f.name));
  const skipped = files.length - md.length;
  let done = 0;
  let last: string | null = null;
  for (const f of md) {
    try {
      const created = await call("note_import", commands.noteImport(f.name, await f.text(), folder));
      done++;
      last = created.id;
    } catch (e) {
      toastError(explain(e, "import", f.name));
    }
  }
  if (done > 0) {
    await refreshPaths();
    if (last) await openNote(last, { focus: false });
    const where = folder ? ` into “${folder}”` : "";
    toast(done === 1 ? `Imported 1 note${where}.` : `Imported ${done} notes${where}.`);
  }
  if (skipped > 0) {
    toast(skipped === 1 ? "One file was left out: only Markdown files (.md) are imported." : `${skipped} files were left out: only Markdown files (.md) are imported.`);
  }
  return done;
}

// The folders a note can be imported into, for the chooser.
export async function vaultFolders(): Promise<string[]> {
  try {
    return await call("vault_folders", commands.vaultFolders());
  } catch {
    return [];
  }
}

// The native save dialog; the chosen path or null.
export async function chooseSavePath(title: string, defaultPath: string, filters: { name: string; extensions: string[] }[]): Promise<string | null> {
  try {
    return await invoke<string | null>("plugin:dialog|save", { options: { title, defaultPath, filters } });
  } catch (e) {
    toastError(explain(e, "export"));
    return null;
  }
}

// Writes an export: text, or bytes given as base64. True when the file is written.
export async function writeExport(path: string, content: string, kind: "text" | "bytes" = "text"): Promise<boolean> {
  try {
    if (kind === "bytes") await call("export_write_bytes", commands.exportWriteBytes(path, content));
    else await call("export_write", commands.exportWrite(path, content));
    return true;
  } catch (e) {
    toastError(explain(e, "export", path.slice(path.lastIndexOf("/") + 1)));
    return false;
  }
}

// Shows a file or folder with the desktop's own program for it.
export async function showPath(path: string): Promise<void> {
  try {
    await call("open_path", commands.openPath(path));
  } catch (e) {
    toastError(explain(e, "show", path));
  }
}

export const vaultFolderPath = (): string => status.value?.vault_path ?? "";

// Files chosen with the page's file input, waiting for the user to pick their folder.
export const importChoice = signal<{ files: File[]; folders: string[]; folder: string } | null>(null);

// The page's own file chooser for Markdown files; then the folder to put them in.
export function chooseFilesToImport(folder: string | null = null): void {
  const input = document.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.accept = ".md,.markdown,text/markdown";
  // Kept in the page until the chooser answers, so that its answer still has somewhere to go.
  input.hidden = true;
  document.querySelector("#file-input")?.remove();
  input.id = "file-input";
  document.body.append(input);
  input.addEventListener("change", async () => {
    const files = [...(input.files ?? [])];
    input.remove();
    if (files.length === 0) return;
    importChoice.value = { files, folders: await vaultFolders(), folder: folder ?? "" };
  });
  input.click();
}

// The export of the note in front (its id), while the export dialog shows.
export const exporting = signal<string | null>(null);
