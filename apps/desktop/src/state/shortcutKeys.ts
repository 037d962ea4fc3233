// Shortcuts as keys: what a pressed key combination is in the program's notation ("Mod+Shift+K"),
// and the Obsidian shortcuts a vault brought in ("Mod-Shift-f" for the action "search") as the
// actions they become. Pure, for the shortcuts store and the tests.
import type { ObsidianHotkeyDto } from "@velloran/core-bindings";
import type { KeyLike } from "./actions";

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS", "Super", "Hyper", "CapsLock"]);

// The shortcut a key event makes, or null while only modifiers are held.
export function shortcutOfEvent(e: KeyLike): string | null {
  if (MODIFIER_KEYS.has(e.key) || e.key === "Dead" || e.key === "Unidentified") return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push("Mod");
  if (e.altKey) parts.push("Alt");
  const letter = e.key.length === 1 && /[a-z0-9]/i.test(e.key);
  const named = e.key.length > 1;
  if (e.shiftKey && (letter || named)) parts.push("Shift");
  parts.push(letter ? e.key.toUpperCase() : e.key === " " ? "Space" : e.key);
  return parts.join("+");
}

// What a bare key would break: typing. A shortcut needs Ctrl or Alt, or a function key.
export function usableShortcut(s: string): boolean {
  const parts = s.split("+");
  const key = parts[parts.length - 1] ?? "";
  return parts.includes("Mod") || parts.includes("Alt") || /^F\d{1,2}$/.test(key);
}

// Obsidian's actions (as the vault's import names them) and the program's actions they are,
// in order of preference: the first one registered takes the shortcut.
export const OBSIDIAN_ACTIONS: Readonly<Record<string, readonly string[]>> = {
  search: ["search.open", "view.search", "switcher.open"],
  new_note: ["note.new"],
  save: ["note.save"],
  toggle_edit: ["note.toggle-reading"],
  graph: ["view.graph"],
  go_back: ["nav.back"],
};

// "Mod-Shift-f" as "Mod+Shift+F"; "Ctrl-Enter" as "Mod+Enter".
export function obsidianKey(key: string): string | null {
  const parts = key.split("-").filter((p) => p !== "");
  // "Mod--" names the minus key.
  if (key.endsWith("--")) parts.push("-");
  const last = parts.pop();
  if (!last) return null;
  const mods = new Set(parts.map((p) => (p === "Ctrl" ? "Mod" : p)));
  const out = ["Mod", "Alt", "Shift"].filter((m) => mods.has(m));
  out.push(last.length === 1 ? last.toUpperCase() : last);
  return out.join("+");
}

// The shortcuts the vault's Obsidian import gives, by action id of those registered.
export function importedShortcuts(hotkeys: readonly ObsidianHotkeyDto[], registered: (id: string) => boolean): Record<string, string> {
  const out: Record<string, string> = {};
  for (const h of hotkeys) {
    const id = (OBSIDIAN_ACTIONS[h.action] ?? []).find(registered);
    const key = obsidianKey(h.key);
    if (id && key && !(id in out)) out[id] = key;
  }
  return out;
}

// Actions that would answer the same shortcut: shortcut to the ids that have it.
export function clashes(inForce: readonly { id: string; shortcut?: string }[]): Map<string, string[]> {
  const by = new Map<string, string[]>();
  for (const a of inForce) {
    if (!a.shortcut) continue;
    const k = a.shortcut.toLowerCase();
    by.set(k, [...(by.get(k) ?? []), a.id]);
  }
  for (const [k, ids] of [...by]) if (ids.length < 2) by.delete(k);
  return by;
}
