// The front end's start: listens to the back end's events, then shows the open vault, waits for
// the last vault to reopen, or offers to open one.
import { commands, type EmbedStatus, type VaultStatus } from "@velloran/core-bindings";
import { listen } from "@velloran/shell/event";
import { unwrap } from "./api.js";
import { h } from "./dom.js";
import { showOnboarding } from "./views/onboarding.js";
import { Workspace, type VaultChanged } from "./views/workspace.js";

const root = document.getElementById("root") as HTMLElement;
let workspace: Workspace | null = null;

function openWorkspace(status: VaultStatus): void {
  workspace?.dispose();
  workspace = new Workspace(root, status, { closed: () => onboarding() });
}

function onboarding(): void {
  workspace?.dispose();
  workspace = null;
  document.title = "Velloran";
  showOnboarding(root, { opened: openWorkspace });
}

async function openIfOpen(): Promise<boolean> {
  try {
    const status = await unwrap(commands.vaultStatus());
    if (status) {
      if (!workspace) openWorkspace(status);
      return true;
    }
  } catch {
    // no vault: the caller decides
  }
  return false;
}

async function start(): Promise<void> {
  // Files dropped on the window must not replace the application with the file.
  for (const name of ["dragover", "drop"]) window.addEventListener(name, (e) => e.preventDefault());

  await listen<unknown>("vault://opened", () => void openIfOpen());
  await listen<null>("vault://onboarding", () => {
    if (!workspace) onboarding();
  });
  await listen<VaultChanged>("vault://changed", (e) => workspace?.changed(e.payload));
  await listen<EmbedStatus>("embed://progress", (e) => workspace?.embedProgress(e.payload));

  if (await openIfOpen()) return;
  if (!(await commands.vaultAutoOpenPending())) {
    onboarding();
    return;
  }
  // The last vault is being reopened: its events say when; the status is asked again in case
  // they came before this page listened.
  root.replaceChildren(h("div", { class: "onboarding" }, h("p", { class: "lead", text: "Opening your vault…" })));
  for (let i = 0; i < 60 && !workspace; ++i) {
    await new Promise((r) => window.setTimeout(r, 500));
    if (workspace || root.querySelector(".card")) return;
    if (await openIfOpen()) return;
  }
  if (!workspace) onboarding();
}

void start();
