// The five events of the back end, each handed to the stores it concerns.
import type { EmbedStatus } from "@velloran/core-bindings";
import { listen } from "@velloran/shell/event";
import { vaultChanged, type VaultChange } from "./buffers";
import { refreshPaths } from "./paths";
import { sidebarChanged } from "./tree";
import { refreshTrash, trashLoaded } from "./trash";
import { embed, phase, refreshCounts, refreshLocks, refreshStatus, vaultOnboardingEvent, vaultOpenedEvent } from "./vault";
import { mainView } from "./workspace";

export async function listenToBackEnd(): Promise<void> {
  await listen("vault://opened", () => vaultOpenedEvent());
  await listen("vault://onboarding", () => vaultOnboardingEvent());
  await listen<VaultChange>("vault://changed", (e) => {
    if (phase.value !== "open") return;
    const change = e.payload ?? { inserted: [], updated: [], deleted: [], renamed: [] };
    vaultChanged(change);
    void refreshPaths();
    void refreshCounts();
    void refreshStatus();
    sidebarChanged();
    if (trashLoaded.value || mainView.value === "trash") void refreshTrash();
  });
  await listen("vault://locks-changed", () => {
    if (phase.value === "open") void refreshLocks();
  });
  await listen<EmbedStatus>("embed://progress", (e) => {
    // The event carries the counts; what the status said of the model stays.
    if (e.payload) embed.value = { ...embed.value, ...e.payload } as EmbedStatus;
  });
}
