// The link graph and the vector map: their data from the back end, loaded when their view
// shows and again when the vault has changed meanwhile, and the actions that open them.
import { effect, signal } from "@preact/signals";
import { commands, type GraphDataDto, type VectorMap } from "@velloran/core-bindings";
import { registerActions } from "./actions";
import { call } from "./call";
import { explain, type Explained } from "./errors";
import { slugs } from "./paths";
import { embed, onVaultClosed, phase } from "./vault";
import { activeTab, mainView } from "./workspace";

// What the graph view shows: the whole vault, or the notes within `graphDepth` links of one.
export type GraphScope = "vault" | "note";
export const graphScope = signal<GraphScope>("vault");
export const graphCenter = signal<string | null>(null);
export const graphDepth = signal(1);

export const graph = signal<GraphDataDto | null>(null);
export const graphError = signal<Explained | null>(null);
export const graphLoading = signal(false);
let graphStale = true;

export const vectorMap = signal<VectorMap | null>(null);
export const mapError = signal<Explained | null>(null);
export const mapLoading = signal(false);
let mapStale = true;

// A loader of one view's data: the last call wins, its failure is kept as a sentence.
function loader<T>(data: { value: T | null }, error: { value: Explained | null }, loading: { value: boolean }, doing: "load-graph" | "load-map", fetch: () => Promise<T>) {
  let seq = 0;
  return {
    load: async (): Promise<void> => {
      const mine = ++seq;
      loading.value = true;
      try {
        const value = await fetch();
        if (mine !== seq) return;
        data.value = value;
        error.value = null;
      } catch (e) {
        if (mine === seq) error.value = explain(e, doing);
      } finally {
        if (mine === seq) loading.value = false;
      }
    },
    forget: () => {
      seq++;
      data.value = null;
      error.value = null;
    },
  };
}

const graphLoader = loader(graph, graphError, graphLoading, "load-graph", () => call("graph_data", commands.graphData()));
const mapLoader = loader(vectorMap, mapError, mapLoading, "load-map", () =>
  call("vector_map", commands.vectorMap(slugs.value.map((s) => s.id))),
);

export function loadGraph(): Promise<void> {
  graphStale = false;
  return graphLoader.load();
}

export function loadMap(): Promise<void> {
  mapStale = false;
  return mapLoader.load();
}

// The list of notes is read again after every change in the vault: the graph is out of date
// then, and so is the map when notes came or went. A view that shows reloads at once; one that
// does not, when it is next opened.
let seenSlugs = slugs.peek();
effect(() => {
  const now = slugs.value;
  if (now === seenSlugs) return;
  seenSlugs = now;
  graphStale = true;
  mapStale = true;
  if (phase.peek() !== "open") return;
  if (mainView.peek() === "graph") void loadGraph();
  if (mainView.peek() === "map") void loadMap();
});

// The map changes as passages get their vectors: it is asked for again when the embedding
// worker reports a new count of embedded passages, at most every 20 s while it works (each new
// set of vectors is a new layout, seconds of work for a whole vault), and once more when done.
let lastActive = -1;
let mapTimer: ReturnType<typeof setTimeout> | null = null;
effect(() => {
  const e = embed.value;
  if (!e || e.active === lastActive) return;
  const first = lastActive < 0;
  lastActive = e.active;
  if (first) return;
  mapStale = true;
  if (mainView.peek() !== "map") return;
  if (mapTimer && e.pending > 0) return;
  if (mapTimer) clearTimeout(mapTimer);
  mapTimer = setTimeout(
    () => {
      mapTimer = null;
      if (mainView.peek() === "map") void loadMap();
    },
    e.pending > 0 ? 20000 : 0,
  );
});

// Shows a view, reading its data first when it may be out of date.
effect(() => {
  const view = mainView.value;
  if (phase.peek() !== "open") return;
  if (view === "graph" && (graphStale || !graph.peek())) void loadGraph();
  if (view === "map" && (mapStale || !vectorMap.peek())) void loadMap();
});

onVaultClosed(() => {
  graphLoader.forget();
  mapLoader.forget();
  graphStale = true;
  mapStale = true;
  lastActive = -1;
});

export function openGraph(scope: GraphScope, center: string | null = null): void {
  graphScope.value = scope;
  graphCenter.value = center;
  mainView.value = "graph";
}

export function openMap(): void {
  mainView.value = "map";
}

const vaultOpen = () => phase.value === "open";

export function installGraphActions(): void {
  registerActions([
    { id: "graph.open", label: "Open graph view", shortcut: "Mod+Alt+N", global: true, enabled: vaultOpen, run: () => openGraph("vault") },
    {
      id: "graph.local",
      label: "Open local graph of this note",
      shortcut: "Mod+Alt+L",
      global: true,
      enabled: () => vaultOpen() && !!activeTab.value,
      run: () => openGraph("note", activeTab.value),
    },
    { id: "map.open", label: "Open vector map", shortcut: "Mod+Alt+M", global: true, enabled: vaultOpen, run: () => openMap() },
  ]);
}
