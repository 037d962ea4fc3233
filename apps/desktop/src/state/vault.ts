// The open vault: which phase the window is in, the vault's status, embedding progress, locks
// and the trash count, with the actions that open, create and close vaults.
import { computed, signal } from "@preact/signals";
import { commands, type EmbedStatus, type RecentEntry, type VaultStatus } from "@velloran/core-bindings";
import { invoke } from "@velloran/shell/core";
import { call } from "./call";
import { explain, type Explained } from "./errors";
import { requestFocus } from "./workspace";

export type Phase = "starting" | "waiting" | "onboarding" | "opening" | "open";

export const phase = signal<Phase>("starting");
export const status = signal<VaultStatus | null>(null);
export const embed = signal<EmbedStatus | null>(null);
export const lockedNotes = signal<Set<string>>(new Set());
export const lockedFolders = signal<string[]>([]);
export const trashCount = signal(0);
export const recent = signal<RecentEntry[]>([]);
// The last failure of opening or creating a vault, shown on the onboarding page.
export const openError = signal<Explained | null>(null);

export const vaultName = computed(() => {
  const p = status.value?.vault_path ?? "";
  const parts = p.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? p;
});

// Whether a note (by id and path) is locked, directly or through a folder above it.
export function isLocked(id: string, path: string): boolean {
  if (lockedNotes.value.has(id)) return true;
  return lockedFolders.value.some((f) => path === f || path.startsWith(f + "/"));
}

// Hooks the other stores use to load and drop what belongs to a vault.
const openedHooks: (() => void | Promise<void>)[] = [];
const closingHooks: (() => Promise<boolean>)[] = [];
const closedHooks: (() => void)[] = [];
export function onVaultOpened(f: () => void | Promise<void>): void {
  openedHooks.push(f);
}
// Runs before a vault closes; a hook that answers false keeps it open.
export function onVaultClosing(f: () => Promise<boolean>): void {
  closingHooks.push(f);
}
export function onVaultClosed(f: () => void): void {
  closedHooks.push(f);
}

function opened(s: VaultStatus): void {
  // The speed benchmarks time the first rows of the tree from here.
  performance.mark("vault:opened");
  status.value = s;
  openError.value = null;
  phase.value = "open";
  // The start page's field that had the keyboard is gone: the notes take it (a note opened
  // from here on takes it in turn).
  requestFocus("list");
  document.title = `${vaultName.value} · Velloran`;
  for (const f of openedHooks) void f();
  void refreshEmbed();
  void refreshLocks();
  void refreshCounts();
}

function closed(): void {
  status.value = null;
  embed.value = null;
  lockedNotes.value = new Set();
  lockedFolders.value = [];
  trashCount.value = 0;
  for (const f of closedHooks) f();
  document.title = "Velloran";
}

export async function refreshStatus(): Promise<VaultStatus | null> {
  try {
    const s = await call("vault_status", commands.vaultStatus());
    if (s) {
      if (phase.value !== "open") opened(s);
      else status.value = s;
    }
    return s;
  } catch {
    return null;
  }
}

export async function refreshEmbed(): Promise<void> {
  try {
    embed.value = await call("embed_status", commands.embedStatus());
  } catch {
    embed.value = null;
  }
}

export async function refreshLocks(): Promise<void> {
  try {
    const l = await call("vault_locks", commands.vaultLocks());
    lockedNotes.value = new Set(l.note_ids);
    lockedFolders.value = l.folder_paths;
  } catch {
    // the marks keep what they showed
  }
}

export async function refreshCounts(): Promise<void> {
  try {
    trashCount.value = (await call("sidebar_counts", commands.sidebarCounts())).trashed;
  } catch {
    // the count keeps what it showed
  }
}

export async function showOnboarding(): Promise<void> {
  phase.value = "onboarding";
  try {
    recent.value = await call("vault_recent", commands.vaultRecent());
  } catch {
    recent.value = [];
  }
}

// The window's start: the open vault, the vault being reopened, or the onboarding.
export async function start(): Promise<void> {
  if (await refreshStatus()) return;
  let pending = false;
  try {
    pending = await call("vault_auto_open_pending", commands.vaultAutoOpenPending());
  } catch {
    pending = false;
  }
  if (!pending) {
    await showOnboarding();
    return;
  }
  phase.value = "waiting";
  // The events say when; the status is asked again in case they came before the page listened.
  for (let i = 0; i < 120 && phase.value === "waiting"; ++i) {
    await new Promise((r) => setTimeout(r, 500));
    if (phase.value !== "waiting") return;
    if (await refreshStatus()) return;
  }
  if (phase.value === "waiting") await showOnboarding();
}

export async function openExisting(path: string): Promise<boolean> {
  return openWith("open-vault", () => call("vault_pick_existing", commands.vaultPickExisting(path.trim())));
}

export async function createNew(path: string): Promise<boolean> {
  // The welcome note's language follows the system's own setting, which the web view's
  // language need not be.
  return openWith("create-vault", async () => {
    const locale = (await call("os_locale", commands.osLocale()).catch(() => null)) ?? navigator.language ?? null;
    return call("vault_create_new", commands.vaultCreateNew(path.trim(), locale));
  });
}

async function openWith(doing: "open-vault" | "create-vault", run: () => Promise<VaultStatus>): Promise<boolean> {
  if (phase.value === "open" && !(await closeVault())) return false;
  const before = phase.value;
  phase.value = "opening";
  openError.value = null;
  try {
    opened(await run());
    return true;
  } catch (e) {
    openError.value = explain(e, doing);
    phase.value = before === "open" ? "onboarding" : before;
    if (phase.value !== "onboarding") await showOnboarding();
    return false;
  }
}

export async function defaultNewVaultPath(): Promise<string> {
  try {
    return await call("vault_default_new_path", commands.vaultDefaultNewPath());
  } catch {
    return "";
  }
}

// A folder from the native chooser, or null when the user cancelled.
export async function chooseFolder(title: string): Promise<string | null> {
  try {
    const picked = await invoke<string | string[] | null>("plugin:dialog|open", { options: { title, directory: true } });
    return Array.isArray(picked) ? (picked[0] ?? null) : picked;
  } catch {
    return null;
  }
}

// Closes the vault once every buffer is safe (or the user discarded them); false when it stays.
export async function closeVault(): Promise<boolean> {
  for (const f of closingHooks) if (!(await f())) return false;
  try {
    await call("vault_close", commands.vaultClose());
  } catch (e) {
    openError.value = explain(e, "close-vault");
    return false;
  }
  closed();
  await showOnboarding();
  return true;
}

// Events of the back end about the vault as a whole.
export function vaultOpenedEvent(): void {
  if (phase.value !== "open") void refreshStatus();
}

export function vaultOnboardingEvent(): void {
  if (phase.value === "waiting" || phase.value === "starting") void showOnboarding();
}
