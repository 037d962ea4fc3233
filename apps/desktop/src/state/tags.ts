// The vault's tags with their note counts, for the sidebar's tag section (loaded when the
// section is first opened, and again after changes while it is open).
import { signal } from "@preact/signals";
import { commands, type TagCount } from "@velloran/core-bindings";
import { call } from "./call";
import { onVaultClosed } from "./vault";

export const tags = signal<TagCount[]>([]);
export const tagsLoaded = signal(false);
export const tagsOpen = signal(false);
export const tagFilter = signal("");
// Asks the tag section for the keyboard: its filter takes it once the section shows.
export const tagsFocus = signal(0);

export function showTags(): void {
  tagsOpen.value = true;
  tagsFocus.value++;
}

let seq = 0;
export async function refreshTags(): Promise<void> {
  const mine = ++seq;
  try {
    const list = await call("vault_tags", commands.vaultTags());
    if (mine === seq) tags.value = list;
  } catch {
    // the list keeps what it showed
  } finally {
    if (mine === seq) tagsLoaded.value = true;
  }
}

// The tags whose text holds the filter (letter case aside), most used first as the back end
// orders them.
export function filterTags(list: readonly TagCount[], filter: string): readonly TagCount[] {
  const f = filter.trim().replace(/^#+/, "").toLowerCase();
  return f ? list.filter((t) => t.tag.toLowerCase().includes(f)) : list;
}

onVaultClosed(() => {
  seq++;
  tags.value = [];
  tagsLoaded.value = false;
  tagFilter.value = "";
});
