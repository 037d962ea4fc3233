// New notes from templates: the vault's template folder (its Obsidian setting, else
// "templates"), its templates, and a new note with {{title}}, {{date}} and {{time}} filled in.
import { signal } from "@preact/signals";
import { commands, type TemplateDto } from "@velloran/core-bindings";
import { openNote } from "./buffers";
import { call } from "./call";
import { explain } from "./errors";
import { toastError } from "./notices";
import { refreshPaths } from "./paths";
import { holdKeys, releaseKeys } from "./typeahead";

const pad = (n: number) => String(n).padStart(2, "0");

// Moment-style formats as Obsidian's templates write them ("{{date:YYYY-MM-DD}}").
function formatDate(d: Date, format: string): string {
  return format.replace(/YYYY|YY|MM|DD|HH|mm|ss|M|D/g, (t) => {
    switch (t) {
      case "YYYY":
        return String(d.getFullYear());
      case "YY":
        return String(d.getFullYear()).slice(-2);
      case "MM":
        return pad(d.getMonth() + 1);
      case "DD":
        return pad(d.getDate());
      case "HH":
        return pad(d.getHours());
      case "mm":
        return pad(d.getMinutes());
      case "ss":
        return pad(d.getSeconds());
      case "M":
        return String(d.getMonth() + 1);
      default:
        return String(d.getDate());
    }
  });
}

// The template's text with {{title}}, {{date}} and {{time}} (with an optional ":FORMAT") filled.
export function fillTemplate(text: string, title: string, now: Date): string {
  return text.replace(/\{\{\s*(title|date|time)\s*(?::([^}]*))?\}\}/gi, (_m, name: string, format?: string) => {
    const n = name.toLowerCase();
    if (n === "title") return title;
    const f = format?.trim();
    return formatDate(now, f || (n === "date" ? "YYYY-MM-DD" : "HH:mm"));
  });
}

export const templateFolder = signal<string>("templates");
export const templates = signal<TemplateDto[] | null>(null);
export const pickingTemplate = signal(false);

export async function loadTemplates(): Promise<void> {
  templates.value = null;
  let folder = "templates";
  try {
    folder = (await call("obsidian_templates_folder", commands.obsidianTemplatesFolder())) ?? "templates";
  } catch {
    // the usual folder
  }
  templateFolder.value = folder;
  try {
    templates.value = await call("templates_list", commands.templatesList(folder));
  } catch (e) {
    templates.value = [];
    toastError(explain(e, "load"));
  }
}

export function chooseTemplate(): void {
  pickingTemplate.value = true;
  void loadTemplates();
}

// A new note made from a template, open with the caret after the template's text. What is typed
// from the choice on is the new note's text, not the dialog's.
export async function newNoteFromTemplate(t: TemplateDto, title: string): Promise<boolean> {
  const name = title.trim() || t.name;
  holdKeys();
  try {
    const created = await call("note_import", commands.noteImport(`${name}.md`, fillTemplate(t.content, name, new Date()), null));
    await refreshPaths();
    return await openNote(created.id, { caretAtEnd: true });
  } catch (e) {
    releaseKeys();
    toastError(explain(e, "create-note", name));
    return false;
  }
}
