// The registry of everything the user can do by name: each action has an id, the label the user
// sees (in menus, buttons' titles and the command palette), an optional shortcut and its run.
// Shortcuts are written "Mod+S" (Mod is Ctrl), "Mod+Shift+T", "F6", "Alt+ArrowLeft".
import { signal } from "@preact/signals";

export interface Action {
  id: string;
  label: string;
  shortcut?: string;
  // Shortcuts that also work while the focus is in a text field or the editor.
  global?: boolean;
  enabled?: () => boolean;
  run: () => void | Promise<void>;
}

const registry = new Map<string, Action>();
// Every registered action, in registration order: what the command palette lists.
export const actions = signal<Action[]>([]);

// The actions as registered, and the user's own shortcuts over them (null: none at all). The
// registry holds each action with its shortcut in force.
const registered = new Map<string, Action>();
let overrides: Readonly<Record<string, string | null>> = {};

function inForce(a: Action): Action {
  if (!(a.id in overrides)) return a;
  const s = overrides[a.id];
  return { ...a, shortcut: s ?? undefined };
}

export function registerActions(list: Action[]): () => void {
  for (const a of list) {
    registered.set(a.id, a);
    registry.set(a.id, inForce(a));
  }
  actions.value = [...registry.values()];
  return () => {
    for (const a of list) {
      if (registered.get(a.id) !== a) continue;
      registered.delete(a.id);
      registry.delete(a.id);
    }
    actions.value = [...registry.values()];
  };
}

// Puts the user's shortcuts in force (action id to shortcut, or null for none).
export function setShortcutOverrides(next: Readonly<Record<string, string | null>>): void {
  overrides = next;
  for (const [id, a] of registered) registry.set(id, inForce(a));
  actions.value = [...registry.values()];
}

// The shortcut an action has when the user changed nothing.
export function defaultShortcut(id: string): string | undefined {
  return registered.get(id)?.shortcut;
}

export function findAction(id: string): Action | undefined {
  return registry.get(id);
}

export function runAction(id: string): boolean {
  const a = registry.get(id);
  if (!a || (a.enabled && !a.enabled())) return false;
  void a.run();
  return true;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// Whether a key event is the shortcut.
export function matchesShortcut(shortcut: string, e: KeyLike): boolean {
  const parts = shortcut.split("+");
  const key = parts.pop() ?? "";
  const want = { mod: false, shift: false, alt: false };
  for (const p of parts) {
    const m = p.toLowerCase();
    if (m === "mod" || m === "ctrl") want.mod = true;
    else if (m === "shift") want.shift = true;
    else if (m === "alt") want.alt = true;
  }
  if (want.mod !== (e.ctrlKey || e.metaKey) || want.alt !== e.altKey) return false;
  // Shift is part of the key for punctuation ("?" is Shift+/): compare it only for letters,
  // digits and named keys.
  const named = key.length > 1;
  if ((named || /^[a-z0-9]$/i.test(key)) && want.shift !== e.shiftKey) return false;
  return named ? e.key === key : e.key.toLowerCase() === key.toLowerCase();
}

// How a shortcut is shown: "Mod+Shift+T" as "Ctrl+Shift+T".
export function shortcutLabel(shortcut: string): string {
  return shortcut
    .split("+")
    .map((p) => (p === "Mod" ? "Ctrl" : p.startsWith("Arrow") ? p.slice(5) : p.length === 1 ? p.toUpperCase() : p))
    .join("+");
}

// Runs the action whose shortcut the event is; true when one ran.
export function dispatchKey(e: KeyboardEvent, inText: boolean): boolean {
  for (const a of registry.values()) {
    if (!a.shortcut || !matchesShortcut(a.shortcut, e)) continue;
    if (inText && !a.global) continue;
    if (a.enabled && !a.enabled()) continue;
    e.preventDefault();
    void a.run();
    return true;
  }
  return false;
}
