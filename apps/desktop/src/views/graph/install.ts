// The graph view and the vector map put into the window: each a view of the main area, loaded
// on demand as its own chunk, and their actions.
import { installGraphActions } from "../../state/graph";
import { registerMainView } from "../../state/workspace";
import { lazyView } from "../../ui/Lazy";

export function installGraph(): void {
  registerMainView({ id: "graph", component: lazyView(() => import("./GraphView")) });
  registerMainView({ id: "map", component: lazyView(() => import("../map/MapView")) });
  installGraphActions();
}
