// What the window shows: the open tabs (one per buffer), the active one, the main view, the
// reading mode of each tab and the side panel with the panels registered for it.
import { signal, type Signal } from "@preact/signals";
import type { ComponentType } from "preact";

// "note" and "trash" are the workspace's own; other views register themselves.
export type MainView = string;

export const tabs = signal<string[]>([]);
export const activeTab = signal<string | null>(null);
export const mainView = signal<MainView>("note");
export const reading = signal<Record<string, boolean>>({});
export const sidePanelOpen = signal(false);

// A panel of the right side panel (backlinks, outline, …): later views register theirs.
export interface SidePanel {
  id: string;
  label: string;
  component: ComponentType<{ noteId: string | null }>;
}
export const sidePanels: Signal<SidePanel[]> = signal([]);
export function registerSidePanel(p: SidePanel): void {
  sidePanels.value = [...sidePanels.value.filter((x) => x.id !== p.id), p];
}

// A view of the main area other than the note and the trash (history, settings, …): shown when
// `mainView` holds its id.
export interface MainAreaView {
  id: string;
  component: ComponentType;
}
export const mainViews: Signal<MainAreaView[]> = signal([]);
export function registerMainView(v: MainAreaView): void {
  mainViews.value = [...mainViews.value.filter((x) => x.id !== v.id), v];
}

// Where the keyboard goes next; the editor takes it when it shows the active tab.
export const focusRequest = signal<{ target: "editor" | "list"; n: number }>({ target: "list", n: 0 });
export function requestFocus(target: "editor" | "list"): void {
  focusRequest.value = { target, n: focusRequest.value.n + 1 };
}

// Leaves a view of the main area for the note in front, or for the notes list when no note is
// open: the keyboard goes with it either way.
export function backToNote(): void {
  mainView.value = "note";
  requestFocus(activeTab.value ? "editor" : "list");
}

export function addTab(id: string, activate = true): void {
  if (!tabs.value.includes(id)) {
    const at = activeTab.value ? tabs.value.indexOf(activeTab.value) + 1 : tabs.value.length;
    const next = [...tabs.value];
    next.splice(at, 0, id);
    tabs.value = next;
  }
  if (activate) {
    activeTab.value = id;
    mainView.value = "note";
  }
}

export function removeTab(id: string): void {
  const i = tabs.value.indexOf(id);
  if (i < 0) return;
  const next = tabs.value.filter((t) => t !== id);
  tabs.value = next;
  if (activeTab.value === id) activeTab.value = next[Math.min(i, next.length - 1)] ?? null;
  const r = { ...reading.value };
  delete r[id];
  reading.value = r;
}

export function replaceTab(oldId: string, newId: string): void {
  tabs.value = tabs.value.map((t) => (t === oldId ? newId : t));
  if (activeTab.value === oldId) activeTab.value = newId;
}

export function resetWorkspace(): void {
  tabs.value = [];
  activeTab.value = null;
  mainView.value = "note";
  reading.value = {};
}
