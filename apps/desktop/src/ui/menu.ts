// The one context menu that can be open: where it shows and its items. Views open it; the
// ContextMenu component draws it.
import { signal } from "@preact/signals";

export interface MenuItem {
  label: string;
  shortcut?: string;
  danger?: boolean;
  disabled?: boolean;
  run: () => unknown;
}

export interface OpenMenu {
  x: number;
  y: number;
  label: string;
  // null draws a separator.
  items: (MenuItem | null)[];
  // Where the keyboard goes when the menu closes.
  returnFocus: HTMLElement | null;
}

export const contextMenu = signal<OpenMenu | null>(null);

export function openMenu(m: Omit<OpenMenu, "returnFocus">): void {
  contextMenu.value = { ...m, returnFocus: document.activeElement as HTMLElement | null };
}

export function closeMenu(restoreFocus = true): void {
  const m = contextMenu.value;
  contextMenu.value = null;
  if (restoreFocus) m?.returnFocus?.focus?.();
}
