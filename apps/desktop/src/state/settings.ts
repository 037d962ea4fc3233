// The settings: the vault (where it is, rescan, rebuild, the meaning-search threshold), the
// Obsidian look and shortcuts a vault can bring, the MCP server's configuration and HTTP access,
// and the program itself (name, version, updates, restart).
import { signal } from "@preact/signals";
import {
  commands,
  type McpConfig,
  type McpHttpInfo,
  type ObsidianSettingsDto,
} from "@velloran/core-bindings";
import { invoke } from "@velloran/shell/core";
import { findAction, setShortcutOverrides } from "./actions";
import { applyVaultAppearance } from "./appearance";
import { askToDiscard, followNewIds, saveAll, unsafeBuffers } from "./buffers";
import { call } from "./call";
import { explain, toCommandError, type Explained } from "./errors";
import { ask, confirmDanger, toast, toastError } from "./notices";
import { readStored, writeStored } from "./pageStore";
import { refreshPaths, slugs } from "./paths";
import { showPath } from "./transfer";
import { importedShortcuts } from "./shortcutKeys";
import { onVaultClosed, onVaultOpened, refreshCounts, refreshEmbed, refreshLocks, refreshStatus, status } from "./vault";
import { mainView } from "./workspace";

export type SettingsSection = "vault" | "appearance" | "shortcuts" | "mcp" | "about";
export const settingsSection = signal<SettingsSection>("vault");

export function openSettings(section?: SettingsSection): void {
  if (section) settingsSection.value = section;
  mainView.value = "settings";
}

// ---- The vault

export const threshold = signal<number | null>(null);
export const scanning = signal<"scan" | "rebuild" | null>(null);

export async function loadThreshold(): Promise<void> {
  try {
    threshold.value = await call("semantic_threshold", commands.semanticThreshold());
  } catch {
    threshold.value = null;
  }
}

export async function saveThreshold(value: number): Promise<void> {
  try {
    threshold.value = await call("set_semantic_threshold", commands.setSemanticThreshold(value));
  } catch (e) {
    toastError(explain(e, "settings", "The meaning-search threshold"));
    await loadThreshold();
  }
}

const counted = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

export async function rescanVault(): Promise<void> {
  if (scanning.value) return;
  scanning.value = "scan";
  try {
    const r = await call("notes_scan", commands.notesScan());
    const changes = r.inserted + r.updated + r.deleted;
    toast(
      changes === 0
        ? `Rescanned ${counted(r.note_count, "note", "notes")}: nothing had changed.`
        : `Rescanned: ${r.inserted} new, ${r.updated} changed, ${r.deleted} gone; ${counted(r.note_count, "note", "notes")} in all.`,
    );
    await Promise.all([refreshPaths(), refreshStatus(), refreshEmbed()]);
  } catch (e) {
    toastError(explain(e, "load"));
  } finally {
    scanning.value = null;
  }
}

export async function rebuildIndex(): Promise<void> {
  if (scanning.value) return;
  const ok = await confirmDanger(
    "Rebuild the index?",
    "Velloran throws away everything it derived from the notes (the search index, links, tags and the meaning index) and reads every note again. The notes and their history stay; stars, and locks set on single notes, are cleared (folder locks stay). Meaning search is off until the notes have been read again, which can take long in a large vault.",
    "Rebuild the index",
  );
  if (!ok) return;
  // Open notes are saved first: the rebuild gives every note a new id.
  await saveAll();
  const unsafe = unsafeBuffers();
  if (unsafe.length > 0 && !(await askToDiscard(unsafe, "This text is not on disk, and the rebuild cannot keep it.", "Keep the index", "Rebuild and discard"))) return;
  scanning.value = "rebuild";
  try {
    const r = await call("vault_reset_index", commands.vaultResetIndex());
    await refreshPaths();
    followNewIds(new Map(slugs.value.map((s) => [s.path, s.id])));
    toast(`The index was rebuilt from ${counted(r.note_count, "note", "notes")}.`);
    await Promise.all([refreshStatus(), refreshEmbed(), refreshLocks(), refreshCounts()]);
  } catch (e) {
    toastError(explain(e, "load"));
  } finally {
    scanning.value = null;
  }
}

export function showVaultFolder(): void {
  const p = status.value?.vault_path;
  if (p) void showPath(p);
}

// ---- Obsidian

export const obsidian = signal<ObsidianSettingsDto | null>(null);
export const obsidianError = signal<Explained | null>(null);

export async function loadObsidian(): Promise<ObsidianSettingsDto | null> {
  try {
    const s = await call("obsidian_settings", commands.obsidianSettings());
    obsidian.value = s;
    obsidianError.value = null;
    applyShortcuts();
    return s;
  } catch (e) {
    obsidianError.value = explain(e, "load");
    return null;
  }
}

export type ObsidianAnswer = "import" | "skip" | "never";

// The user's answer to the once-only offer (or the import asked for later in the settings).
export async function answerObsidian(answer: ObsidianAnswer): Promise<void> {
  try {
    const s = await call("obsidian_import", commands.obsidianImport(answer));
    obsidian.value = s;
    obsidianError.value = null;
    if (answer === "import") {
      // The import's look is the vault's look now, its shortcuts the program's.
      writeStored("theme", undefined);
      await applyVaultAppearance(s.appearance);
      applyShortcuts();
      const n = s.hotkeys.length;
      toast(`Took over Obsidian's look${n > 0 ? ` and ${counted(n, "shortcut", "shortcuts")}` : ""}${s.themes.length > 0 ? `; ${counted(s.themes.length, "theme", "themes")} to choose in Settings › Appearance` : ""}.`);
    }
  } catch (e) {
    const err = toCommandError("obsidian_import", e);
    toastError({ ...explain(err, "settings", "Obsidian's look and shortcuts"), sentence: "Obsidian's look and shortcuts could not be taken over." });
  }
}

async function offerObsidian(s: ObsidianSettingsDto): Promise<void> {
  if (!s.should_offer) return;
  const answer = await ask<ObsidianAnswer>({
    title: "Use this vault's Obsidian look and shortcuts?",
    message:
      "This folder is also an Obsidian vault. Velloran can take over its theme, accent colour, text size, CSS themes and keyboard shortcuts. Obsidian's own files are only read, never changed.",
    choices: [
      { id: "import", label: "Take them over", tone: "primary" },
      { id: "skip", label: "Not now", tone: "plain" },
      { id: "never", label: "Never for this vault", tone: "plain" },
    ],
    cancel: "skip",
  });
  await answerObsidian(answer);
  if (answer === "skip") toast("You can take them over later in Settings › Appearance.");
}

// ---- Shortcuts (the user's own, per vault; the imported Obsidian ones under them)

export const userShortcuts = signal<Record<string, string | null>>({});

export function applyShortcuts(): void {
  const imported = importedShortcuts(obsidian.value?.hotkeys ?? [], (id) => !!findAction(id));
  setShortcutOverrides({ ...imported, ...userShortcuts.value });
}

export function setShortcut(id: string, shortcut: string | null | undefined): void {
  const next = { ...userShortcuts.value };
  if (shortcut === undefined) delete next[id];
  else next[id] = shortcut;
  userShortcuts.value = next;
  writeStored("shortcuts", next);
  applyShortcuts();
}

export function resetShortcuts(): void {
  userShortcuts.value = {};
  writeStored("shortcuts", undefined);
  applyShortcuts();
}

// Where an action's shortcut comes from, for the list.
export function shortcutSource(id: string): "yours" | "obsidian" | "default" {
  if (id in userShortcuts.value) return "yours";
  const imported = importedShortcuts(obsidian.value?.hotkeys ?? [], (x) => !!findAction(x));
  return id in imported ? "obsidian" : "default";
}

// ---- MCP

export const mcpConfig = signal<McpConfig | null>(null);
export const mcpHttp = signal<McpHttpInfo | null>(null);
export const mcpError = signal<Explained | null>(null);
export const autostart = signal<boolean | null>(null);
export const autostartNote = signal<string | null>(null);

export async function loadMcp(): Promise<void> {
  try {
    const [config, http, auto] = await Promise.all([
      call("mcp_config", commands.mcpConfig()),
      call("mcp_http_info", commands.mcpHttpInfo()),
      call("mcp_http_autostart_get", commands.mcpHttpAutostartGet()),
    ]);
    mcpConfig.value = config;
    mcpHttp.value = http;
    autostart.value = auto;
    mcpError.value = null;
  } catch (e) {
    mcpError.value = explain(e, "load");
  }
}

export async function regenerateToken(): Promise<void> {
  const ok = await confirmDanger(
    "Make a new access token?",
    "Every MCP client that reaches this vault over HTTP with the current token stops getting in. A server that is running now keeps the old token until it is started again.",
    "Make a new token",
  );
  if (!ok) return;
  try {
    const token = await call("mcp_http_regenerate_token", commands.mcpHttpRegenerateToken());
    if (mcpHttp.value) mcpHttp.value = { ...mcpHttp.value, token };
    toast("A new access token is in force. Give it to your MCP clients and restart the server.");
  } catch (e) {
    toastError(explain(e, "settings", "The access token"));
  }
}

export async function setAutostart(enabled: boolean): Promise<void> {
  autostartNote.value = null;
  try {
    await call("mcp_http_set_autostart", commands.mcpHttpSetAutostart(enabled));
    autostart.value = enabled;
  } catch (e) {
    const err = toCommandError("mcp_http_set_autostart", e);
    autostart.value = await call("mcp_http_autostart_get", commands.mcpHttpAutostartGet()).catch(() => false);
    autostartNote.value =
      err.kind === "Unsupported"
        ? "Starting the server at login is supported on macOS only. Here, add the command above to your desktop's startup programs or a user service."
        : `${explain(err, "settings", "Starting at login").sentence}`;
  }
}

// Copies text to the clipboard; true when it is there.
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.append(area);
    area.select();
    const ok = document.execCommand("copy");
    area.remove();
    return ok;
  }
}

// ---- About and updates

export interface AppInfo {
  name: string;
  version: string;
  shell: string;
}
export const appInfo = signal<AppInfo | null>(null);

export async function loadAppInfo(): Promise<void> {
  try {
    const [name, version, shell] = await Promise.all([
      invoke<string>("plugin:app|name"),
      invoke<string>("plugin:app|version"),
      invoke<string>("plugin:app|shell_version"),
    ]);
    appInfo.value = { name, version, shell };
  } catch {
    appInfo.value = null;
  }
}

export interface FoundUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export type UpdateState =
  | { step: "idle" }
  | { step: "checking" }
  | { step: "latest"; at: number }
  | { step: "found"; update: FoundUpdate }
  | { step: "installing"; update: FoundUpdate }
  | { step: "installed"; update: FoundUpdate }
  | { step: "failed"; sentence: string; action: string; details: string; update?: FoundUpdate };

export const update = signal<UpdateState>({ step: "idle" });

const shellText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e));

export async function checkForUpdates(): Promise<void> {
  update.value = { step: "checking" };
  try {
    const found = await invoke<FoundUpdate | null>("plugin:updater|check", { timeout: 20000 });
    update.value = found ? { step: "found", update: found } : { step: "latest", at: Date.now() };
  } catch (e) {
    const ex = explain(e, "update");
    update.value = { step: "failed", sentence: ex.sentence, action: ex.action, details: `plugin:updater|check\n${shellText(e)}` };
  }
}

export async function installUpdate(found: FoundUpdate): Promise<void> {
  update.value = { step: "installing", update: found };
  try {
    await invoke("plugin:updater|download_and_install", { rid: found.rid });
    update.value = { step: "installed", update: found };
  } catch (e) {
    const text = shellText(e);
    const refused = /signature/i.test(text);
    update.value = {
      step: "failed",
      update: found,
      sentence: refused
        ? `Velloran refused to install version ${found.version}: its signature does not verify, so it may not come from Velloran's makers.`
        : `Version ${found.version} could not be downloaded and installed.`,
      action: refused ? "Nothing was installed. Try again later, or get the update from Velloran's website." : "Nothing was changed; try again later.",
      details: `plugin:updater|download_and_install\n${text}`,
    };
  }
}

// Restarts the program once every note's text is on disk (or the user chose to lose it).
export async function restartProgram(): Promise<void> {
  await saveAll();
  const unsafe = unsafeBuffers();
  if (unsafe.length > 0) {
    const discard = await askToDiscard(unsafe, "Velloran could not put this text on disk. If it restarts now, the text is lost.", "Keep it running", "Restart and discard");
    if (!discard) return;
  }
  try {
    await invoke("plugin:process|restart");
  } catch (e) {
    toastError({ ...explain(e, "settings", "The restart"), sentence: "Velloran could not restart itself.", action: "Close it and start it again." });
  }
}

// ---- Loading

onVaultOpened(async () => {
  userShortcuts.value = readStored("shortcuts", {});
  const s = await loadObsidian();
  await applyVaultAppearance(s?.appearance ?? null);
  if (s) void offerObsidian(s);
});

onVaultClosed(() => {
  obsidian.value = null;
  mcpConfig.value = null;
  mcpHttp.value = null;
  threshold.value = null;
  userShortcuts.value = {};
  applyShortcuts();
});

// The values the settings view shows, read when it opens.
export async function loadSettings(): Promise<void> {
  await Promise.all([loadThreshold(), loadObsidian(), loadMcp(), loadAppInfo(), refreshEmbed(), refreshStatus()]);
}
