// The front end's start: fonts and styles, the back end's events, the window's close guard,
// the program's actions and keys, then the window itself.
import "@fontsource-variable/inter/wght.css";
import "@fontsource-variable/jetbrains-mono/wght.css";
import "./styles/app.css";
import "./styles/tree.css";
import "./styles/panels.css";
import { render } from "preact";
import { installGlobalActions } from "./state/commands";
import { guardWindowClose } from "./state/close";
import { listenToBackEnd } from "./state/events";
import { installNavigationActions } from "./state/navigation";
import { start } from "./state/vault";
import { App } from "./views/App";
import { installGraph } from "./views/graph/install";
import { installPanels } from "./views/panels/install";

async function boot(): Promise<void> {
  // Files dropped on the window must not replace the application with the file.
  for (const name of ["dragover", "drop"]) window.addEventListener(name, (e) => e.preventDefault());
  render(<App />, document.getElementById("root")!);
  await listenToBackEnd();
  guardWindowClose();
  installGlobalActions();
  installNavigationActions();
  installPanels();
  installGraph();
  await start();
}

void boot();
