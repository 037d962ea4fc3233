// The overlay that is open (switcher, search, palette, folder chooser), each loaded on demand.
import { overlay } from "../../state/overlay";
import { lazyView } from "../../ui/Lazy";

const Finder = lazyView(() => import("./Finder"));
const Palette = lazyView(() => import("../palette/Palette"));

export function Overlays() {
  const o = overlay.value;
  if (!o) return null;
  // A new key per opening: each starts with its own query and cursor.
  return o.kind === "switcher" || o.kind === "search" ? <Finder key={o.kind} /> : <Palette key={o.kind} />;
}
