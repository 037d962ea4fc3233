// What the editor needs to show a vault's images: the vault's folder and the map of image file
// names (lower case) to vault paths that "![[name.png]]" resolves through.
import { signal } from "@preact/signals";
import { commands } from "@velloran/core-bindings";
import { call } from "./call";
import { onVaultClosed, onVaultOpened, status } from "./vault";

export const imageNames = signal<Record<string, string>>({});

export const vaultRoot = (): string | null => status.value?.vault_path ?? null;

export async function refreshImageNames(): Promise<void> {
  try {
    const m = await call("vault_image_basenames", commands.vaultImageBasenames());
    const clean: Record<string, string> = {};
    for (const [k, v] of Object.entries(m)) if (typeof v === "string") clean[k] = v;
    imageNames.value = clean;
  } catch {
    // images by bare name stay unresolved
  }
}

onVaultOpened(refreshImageNames);
onVaultClosed(() => {
  imageNames.value = {};
});
