// The program's own actions (the registry the command palette lists) and the key handling that
// runs them by shortcut.
import { dispatchKey, registerActions } from "./actions";
import { activeBuffer, closeTab, openNote, saveBuffer, trashNote } from "./buffers";
import { call } from "./call";
import { commands } from "@velloran/core-bindings";
import { explain } from "./errors";
import { toastError } from "./notices";
import { refreshPaths } from "./paths";
import { holdKeys, releaseKeys } from "./typeahead";
import { closeVault, phase } from "./vault";
import { activeTab, mainView, reading, requestFocus, sidePanelOpen, tabs } from "./workspace";

const vaultOpen = () => phase.value === "open";
const hasNote = () => vaultOpen() && !!activeTab.value && mainView.value === "note";

// A new, empty note, open with the caret in it. Its name is the first free "Untitled" name.
export async function newNote(title = "Untitled"): Promise<void> {
  // What is typed from the shortcut on is the new note's text, not the open one's.
  holdKeys();
  try {
    const created = await call("note_create", commands.noteCreate(title, null));
    await refreshPaths();
    await openNote(created.id);
  } catch (e) {
    releaseKeys();
    toastError(explain(e, "create-note", title));
  }
}

function cycleTab(step: number): void {
  const list = tabs.value;
  if (list.length === 0) return;
  const i = activeTab.value ? list.indexOf(activeTab.value) : -1;
  activeTab.value = list[(i + step + list.length) % list.length]!;
  mainView.value = "note";
  requestFocus("editor");
}

export function installGlobalActions(): void {
  registerActions([
    { id: "note.new", label: "New note", shortcut: "Mod+N", global: true, enabled: vaultOpen, run: () => newNote() },
    {
      id: "note.save",
      label: "Save note",
      shortcut: "Mod+S",
      global: true,
      enabled: hasNote,
      run: async () => {
        const id = activeTab.value;
        if (id) await saveBuffer(id);
      },
    },
    {
      id: "note.close",
      label: "Close tab",
      shortcut: "Mod+W",
      global: true,
      enabled: hasNote,
      run: async () => {
        const id = activeTab.value;
        if (id) await closeTab(id);
      },
    },
    {
      id: "note.trash",
      label: "Move note to trash",
      enabled: hasNote,
      run: async () => {
        const b = activeBuffer();
        if (b) await trashNote(b.id);
      },
    },
    {
      id: "note.toggle-reading",
      label: "Toggle reading view",
      shortcut: "Mod+E",
      global: true,
      enabled: hasNote,
      run: () => {
        const id = activeTab.value;
        if (!id) return;
        reading.value = { ...reading.value, [id]: !reading.value[id] };
        if (!reading.value[id]) requestFocus("editor");
      },
    },
    { id: "tab.next", label: "Next tab", shortcut: "Mod+Tab", global: true, enabled: vaultOpen, run: () => cycleTab(1) },
    { id: "tab.previous", label: "Previous tab", shortcut: "Mod+Shift+Tab", global: true, enabled: vaultOpen, run: () => cycleTab(-1) },
    {
      id: "view.trash",
      label: "Open trash",
      enabled: vaultOpen,
      run: () => {
        mainView.value = "trash";
      },
    },
    { id: "view.notes", label: "Go to note list", shortcut: "Mod+Shift+E", global: true, enabled: vaultOpen, run: () => requestFocus("list") },
    {
      id: "view.side-panel",
      label: "Toggle side panel",
      shortcut: "Mod+Alt+B",
      global: true,
      enabled: vaultOpen,
      run: () => {
        // Closing the panel that holds the keyboard hands it to the note rather than to nothing.
        const inPanel = !!document.activeElement?.closest(".side-panel");
        sidePanelOpen.value = !sidePanelOpen.value;
        if (!sidePanelOpen.value && inPanel) requestFocus("editor");
      },
    },
    { id: "vault.close", label: "Close vault", enabled: vaultOpen, run: async () => void (await closeVault()) },
  ]);
  window.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || document.querySelector(".overlay")) return;
    const t = e.target as HTMLElement | null;
    const inText = !!t && (t.isContentEditable || t.tagName === "INPUT" || t.tagName === "TEXTAREA");
    dispatchKey(e, inText);
  });
}
