// The page's own storage, kept per vault (the vault's path is part of every key): choices that
// belong to this window's user rather than to the vault's files (theme, edited shortcuts).
import { status } from "./vault";

const PREFIX = "velloran:";

function key(name: string, vault = status.value?.vault_path ?? ""): string {
  return `${PREFIX}${name}:${vault}`;
}

export function readStored<T>(name: string, fallback: T, vault?: string): T {
  try {
    const raw = globalThis.localStorage?.getItem(key(name, vault));
    return raw === null || raw === undefined ? fallback : (JSON.parse(raw) as T);
  } catch {
    return fallback;
  }
}

export function writeStored(name: string, value: unknown, vault?: string): void {
  try {
    if (value === undefined) globalThis.localStorage?.removeItem(key(name, vault));
    else globalThis.localStorage?.setItem(key(name, vault), JSON.stringify(value));
  } catch {
    // the choice holds for this session only
  }
}
