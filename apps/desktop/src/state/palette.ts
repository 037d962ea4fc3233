// The command palette: open or not. What it lists is the action registry.
import { signal } from "@preact/signals";

export const paletteOpen = signal(false);
