// The side panel, history, settings and the notes' ways in and out, put into the window: their
// panels and views, their actions (each in the palette under its label), and files dropped on
// the window imported as notes into the folder under the pointer.
import { registerActions } from "../../state/actions";
import { installAppearance } from "../../state/appearance";
import { openHistory } from "../../state/history";
import { toast } from "../../state/notices";
import { openSettings, rebuildIndex, rescanVault, restartProgram, checkForUpdates, showVaultFolder } from "../../state/settings";
import { chooseTemplate } from "../../state/templates";
import { chooseFilesToImport, exporting, folderAt, importFiles, isMarkdownFile } from "../../state/transfer";
import { phase } from "../../state/vault";
import { activeTab, mainView, registerMainView, sidePanelOpen } from "../../state/workspace";
import { lazyView } from "../../ui/Lazy";
import { HANDLED } from "../editor/panelHooks";
import { installSidePanels } from "../sidepanel/SidePanels";

const vaultOpen = () => phase.value === "open";

function withNote(run: (id: string) => void): () => void {
  return () => {
    const id = activeTab.value;
    if (id) run(id);
    else toast("Open a note first.");
  };
}

export function installPanels(): void {
  installAppearance();
  installSidePanels();
  registerMainView({ id: "history", component: lazyView(() => import("../history/HistoryView")) });
  registerMainView({ id: "settings", component: lazyView(() => import("../settings/SettingsView")) });
  registerActions([
    { id: "view.settings", label: "Settings", shortcut: "Mod+,", global: true, run: () => openSettings() },
    { id: "view.history", label: "Note history", shortcut: "Mod+Shift+H", global: true, enabled: vaultOpen, run: openHistory },
    {
      id: "view.outline",
      label: "Show outline and links",
      enabled: vaultOpen,
      run: () => {
        sidePanelOpen.value = true;
        mainView.value = "note";
      },
    },
    { id: "note.new-from-template", label: "New note from template…", global: true, shortcut: "Mod+Shift+N", enabled: vaultOpen, run: chooseTemplate },
    { id: "note.import", label: "Import Markdown files…", enabled: vaultOpen, run: () => chooseFilesToImport() },
    { id: "note.export", label: "Export note…", enabled: vaultOpen, run: withNote((id) => (exporting.value = id)) },
    {
      id: "note.print",
      label: "Print note…",
      enabled: vaultOpen,
      run: withNote((id) => void import("../overlays/ExportDialog").then((m) => m.printNote(id))),
    },
    { id: "vault.rescan", label: "Rescan the vault", enabled: vaultOpen, run: rescanVault },
    { id: "vault.rebuild", label: "Rebuild the index…", enabled: vaultOpen, run: rebuildIndex },
    { id: "vault.show-folder", label: "Show the vault folder", enabled: vaultOpen, run: showVaultFolder },
    { id: "vault.mcp", label: "MCP server settings", enabled: vaultOpen, run: () => openSettings("mcp") },
    { id: "view.shortcuts", label: "Keyboard shortcuts", run: () => openSettings("shortcuts") },
    { id: "view.appearance", label: "Appearance and theme", run: () => openSettings("appearance") },
    {
      id: "app.check-updates",
      label: "Check for updates",
      run: () => {
        openSettings("about");
        void checkForUpdates();
      },
    },
    { id: "app.restart", label: "Restart Velloran", run: restartProgram },
  ]);
  // Markdown files dropped on the window (not into the editor, which links what it takes) are
  // imported into the folder of the row under the pointer, or the vault's top folder.
  window.addEventListener("drop", (e) => {
    if ((e as unknown as Record<string, boolean>)[HANDLED] || !vaultOpen()) return;
    const files = [...(e.dataTransfer?.files ?? [])];
    if (files.length === 0) return;
    if (!files.some((f) => isMarkdownFile(f.name))) {
      toast("Only Markdown files (.md) can be imported as notes. Drop other files into a note to attach them.");
      return;
    }
    void importFiles(files, folderAt(document.elementFromPoint(e.clientX, e.clientY) ?? (e.target as Element | null)));
  });
}
