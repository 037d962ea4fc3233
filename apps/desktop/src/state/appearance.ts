// How the window looks: light, dark or the system's choice (kept per vault in the page's own
// storage), and, for a vault that took over its Obsidian look, the accent colour, the text size
// and an imported CSS theme applied to the page.
import { signal } from "@preact/signals";
import { commands, type AppearanceSettingsDto } from "@velloran/core-bindings";
import { call } from "./call";
import { explain } from "./errors";
import { toastError } from "./notices";
import { readStored, writeStored } from "./pageStore";
import { onVaultClosed } from "./vault";

export type ThemeMode = "light" | "dark" | "system";

export const themeMode = signal<ThemeMode>("system");
// The vault's stored appearance (from its Obsidian import), null when it has none.
export const vaultAppearance = signal<AppearanceSettingsDto | null>(null);
// The imported CSS theme in force, null for the program's own look.
export const cssTheme = signal<string | null>(null);

const dark = () => globalThis.matchMedia?.("(prefers-color-scheme: dark)");

function resolved(mode: ThemeMode): "light" | "dark" {
  if (mode !== "system") return mode;
  return dark()?.matches ? "dark" : "light";
}

// The program's colour tokens that an Obsidian theme's variables stand in for.
const THEME_TOKENS: readonly [string, string][] = [
  ["--bg", "--background-primary"],
  ["--bg-pane", "--background-secondary"],
  ["--bg-raised", "--background-primary-alt"],
  ["--fg", "--text-normal"],
  ["--fg-soft", "--text-muted"],
  ["--fg-muted", "--text-faint"],
  ["--line", "--background-modifier-border"],
  ["--accent", "--interactive-accent"],
  ["--accent-fg", "--text-on-accent"],
];

function applyTokens(): void {
  const root = document.documentElement;
  const mode = resolved(themeMode.value);
  root.dataset.theme = mode;
  document.body.classList.toggle("theme-dark", mode === "dark");
  document.body.classList.toggle("theme-light", mode === "light");
  for (const [ours] of THEME_TOKENS) root.style.removeProperty(ours);
  root.style.removeProperty("--accent-soft");
  const a = vaultAppearance.value;
  if (a?.accent_color && /^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(a.accent_color)) {
    root.style.setProperty("--accent", a.accent_color);
    root.style.setProperty("--accent-soft", `color-mix(in srgb, ${a.accent_color} 16%, transparent)`);
  }
  if (a?.base_font_size && a.base_font_size >= 10 && a.base_font_size <= 32) root.style.setProperty("--note-font-size", `${a.base_font_size}px`);
  else root.style.removeProperty("--note-font-size");
  if (!document.getElementById("obsidian-theme")) return;
  // An Obsidian theme sets its own variables on the body; the program's tokens follow them.
  const style = getComputedStyle(document.body);
  for (const [ours, theirs] of THEME_TOKENS) {
    const v = style.getPropertyValue(theirs).trim();
    if (v) root.style.setProperty(ours, v);
  }
}

dark()?.addEventListener?.("change", () => {
  if (themeMode.value === "system") applyTokens();
});

export function setThemeMode(mode: ThemeMode): void {
  themeMode.value = mode;
  writeStored("theme", mode);
  applyTokens();
}

// The theme's text put in force (or taken away with null).
async function putTheme(name: string | null): Promise<void> {
  document.getElementById("obsidian-theme")?.remove();
  cssTheme.value = null;
  if (name) {
    try {
      const css = await call("obsidian_theme_css", commands.obsidianThemeCss(name));
      const el = document.createElement("style");
      el.id = "obsidian-theme";
      el.textContent = css;
      document.head.append(el);
      cssTheme.value = name;
    } catch (e) {
      toastError(explain(e, "settings", `The theme ${name}`));
    }
  }
  applyTokens();
}

// The look a vault asks for: its stored appearance and the user's own choice of theme mode.
export async function applyVaultAppearance(a: AppearanceSettingsDto | null): Promise<void> {
  vaultAppearance.value = a;
  const stored = readStored<ThemeMode | null>("theme", null);
  const fromVault = a?.theme_mode === "dark" || a?.theme_mode === "light" ? a.theme_mode : null;
  themeMode.value = stored ?? fromVault ?? "system";
  await putTheme(a?.css_theme ?? null);
}

// Chooses an imported CSS theme for the vault (null for none) and applies it.
export async function chooseCssTheme(name: string | null): Promise<AppearanceSettingsDto | null> {
  try {
    const s = await call("obsidian_set_css_theme", commands.obsidianSetCssTheme(name));
    vaultAppearance.value = s.appearance;
    await putTheme(s.appearance?.css_theme ?? null);
    return s.appearance;
  } catch (e) {
    toastError(explain(e, "settings", "The theme"));
    return vaultAppearance.value;
  }
}

export function installAppearance(): void {
  themeMode.value = readStored<ThemeMode>("theme", "system", "");
  applyTokens();
}

onVaultClosed(() => {
  vaultAppearance.value = null;
  void putTheme(null);
  themeMode.value = readStored<ThemeMode>("theme", "system", "");
});
