// Following a wikilink: open the note it names, or create it when the vault has none.
import { commands } from "@velloran/core-bindings";
import { openNote } from "./buffers";
import { call } from "./call";
import { explain } from "./errors";
import { parseLinkTarget, newNotePathFor, resolveLink } from "./links";
import { toastError } from "./notices";
import { refreshPaths, slugs } from "./paths";

export async function followLink(inner: string): Promise<void> {
  const { note } = parseLinkTarget(inner);
  if (!note) return;
  const hit = resolveLink(slugs.value, note);
  if (hit) {
    await openNote(hit.id);
    return;
  }
  const title = note.slice(note.lastIndexOf("/") + 1).replace(/\.(md|markdown)$/i, "");
  try {
    const created = await call("note_create", commands.noteCreate(title, newNotePathFor(note)));
    await refreshPaths();
    await openNote(created.id);
  } catch (e) {
    toastError(explain(e, "create-note", title));
  }
}
