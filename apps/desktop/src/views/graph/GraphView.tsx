// The graph view: every note as a point and every link between two notes as a line, laid out
// by ForceAtlas2 in a worker and drawn with WebGL; or the neighbourhood of one note. Hovering
// a note shows its title and its links, the search box finds a note and brings it into view,
// and clicking a note opens it.
import Graph from "graphology";
import type Sigma from "sigma";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { openNote } from "../../state/buffers";
import { graph, graphCenter, graphDepth, graphError, graphLoading, graphScope, loadGraph } from "../../state/graph";
import { displayTitle, slugById } from "../../state/paths";
import { isLocked, lockedFolders, lockedNotes } from "../../state/vault";
import { activeTab } from "../../state/workspace";
import { SceneError, SceneSearch } from "../../ui/SceneChrome";
import { attachScene, focusNode, markFirstFrame, sceneSettings, theme } from "../../ui/scene";
import type { LayoutFrame, LayoutMessage } from "./layoutWorker";
import { drawnGraph, neighbourhood, searchTitles, spiral } from "./model";

// The most links drawn all at once.
const LINKS_DRAWN = 60000;

// Where each note settled last time, so that the graph opens again as it was left.
const settled = new Map<string, [number, number]>();

interface Highlight {
  hovered: string | null;
  focused: string | null;
  neighbours: Set<string> | null;
}

export default function GraphView() {
  const data = graph.value;
  const scope = graphScope.value;
  const center = graphCenter.value;
  const depth = graphDepth.value;
  const host = useRef<HTMLDivElement>(null);
  const scene = useRef<{
    renderer: Sigma;
    graph: Graph;
    highlight: Highlight;
    setActive: (node: string | null, kind: "hovered" | "focused") => void;
  } | null>(null);
  const [layout, setLayout] = useState<"running" | "paused" | "settled">("settled");
  const [counts, setCounts] = useState({ nodes: 0, links: 0, drawn: true });
  const worker = useRef<Worker | null>(null);
  const locksDrawn = useRef<[unknown, unknown]>([null, null]);
  const search = useRef<HTMLInputElement>(null);

  const centerIndex = useMemo(() => (data && center ? data.ids.indexOf(center) : -1), [data, center]);
  const drawn = useMemo(() => {
    if (!data) return null;
    if (scope === "note") {
      if (centerIndex < 0 || centerIndex >= data.titles.length) return { nodes: [], edges: [] };
      return drawnGraph(data, neighbourhood(data, centerIndex, depth));
    }
    return drawnGraph(data);
  }, [data, scope, centerIndex, depth]);

  const titleOf = (i: number) => {
    if (!data) return "";
    const t = data.titles[i];
    if (t) return t;
    const s = slugById.value.get(data.ids[i]!);
    return s ? displayTitle(s) : data.ids[i]!;
  };

  useEffect(() => () => worker.current?.terminate(), []);
  useEffect(() => {
    search.current?.focus();
  }, []);

  // The scene: built again when the graph or what it shows changes.
  useEffect(() => {
    const el = host.current;
    if (!el || !data || !drawn || drawn.nodes.length === 0) return;
    const t = theme();
    const big = drawn.nodes.length > 20000;
    const g = new Graph({ type: "undirected", multi: false, allowSelfLoops: false });
    const spacing = 10;
    drawn.nodes.forEach((i, n) => {
      const id = data.ids[i]!;
      const at = settled.get(id) ?? spiral(n, spacing);
      const path = slugById.value.get(id)?.path ?? "";
      const locked = isLocked(id, path);
      g.addNode(id, {
        x: at[0],
        y: at[1],
        n,
        i,
        size: Math.min(2 + Math.sqrt(data.weights[i] ?? 0) * 1.2, 14),
        label: titleOf(i),
        color: locked ? t.warn : i === centerIndex ? t.accent : t.muted,
        forceLabel: locked || i === centerIndex,
        locked,
      });
    });
    // Each note's neighbours by place, from the links (compressed rows: the neighbours of note n
    // are at row[n] to row[n + 1] of `next`).
    const keys = drawn.nodes.map((i) => data.ids[i]!);
    const placeOf = new Map(drawn.nodes.map((i, n) => [i, n]));
    const pairs = new Uint32Array(drawn.edges.length);
    for (let k = 0; k < drawn.edges.length; k++) pairs[k] = placeOf.get(drawn.edges[k]!)!;
    const row = new Uint32Array(keys.length + 1);
    for (const n of pairs) row[n + 1]!++;
    for (let n = 0; n < keys.length; n++) row[n + 1]! += row[n]!;
    const next = new Uint32Array(pairs.length);
    const fill = row.slice(0, keys.length);
    for (let k = 0; k < pairs.length; k += 2) {
      next[fill[pairs[k]!]!++] = pairs[k + 1]!;
      next[fill[pairs[k + 1]!]!++] = pairs[k]!;
    }
    const neighbours = (id: string): string[] => {
      const n = g.getNodeAttribute(id, "n") as number;
      const out: string[] = [];
      for (let k = row[n]!; k < row[n + 1]!; k++) out.push(keys[next[k]!]!);
      return out;
    };
    // Up to some tens of thousands of links every one is drawn; beyond, a drawing of them all is
    // a grey mass that costs every frame (and much memory), so only the links of the note under
    // the pointer or in focus are drawn.
    const allLinks = pairs.length / 2 <= LINKS_DRAWN;
    if (allLinks) {
      for (let k = 0; k < pairs.length; k += 2) g.addEdge(keys[pairs[k]!]!, keys[pairs[k + 1]!]!, { size: 0.6 });
    }
    locksDrawn.current = [lockedNotes.value, lockedFolders.value];
    const highlight: Highlight = { hovered: null, focused: null, neighbours: null };
    const faded = t.dark ? "#3a3a3e" : "#e2e0db";
    const attached = attachScene(el, g, {
      ...sceneSettings(t),
      hideEdgesOnMove: big,
      labelRenderedSizeThreshold: drawn.nodes.length <= 300 ? 1 : big ? 9 : 6,
      nodeReducer: (node, attrs) => {
        const active = highlight.hovered ?? highlight.focused;
        if (!active) return attrs;
        if (node === active) return { ...attrs, highlighted: true, zIndex: 2, color: attrs.locked ? t.warn : t.accent };
        if (highlight.neighbours?.has(node)) return { ...attrs, zIndex: 1 };
        return { ...attrs, color: faded, label: "", zIndex: 0 };
      },
      edgeReducer: (edge, attrs) => {
        const active = highlight.hovered ?? highlight.focused;
        if (!active) return attrs;
        const [a, b] = g.extremities(edge);
        return a === active || b === active ? { ...attrs, color: t.accent, size: 1.2 } : { ...attrs, hidden: true };
      },
    });
    const renderer = attached.renderer;
    let first = true;
    attached.on("afterRender", () => {
      if (first) markFirstFrame("graph", g.order);
      first = false;
    });
    const setActive = (node: string | null, kind: "hovered" | "focused") => {
      highlight[kind] = node;
      const active = highlight.hovered ?? highlight.focused;
      const around = active ? neighbours(active) : [];
      highlight.neighbours = active ? new Set(around) : null;
      if (allLinks) {
        renderer.refresh({ skipIndexation: true });
        return;
      }
      g.clearEdges();
      for (const m of around) g.mergeEdge(active!, m, { size: 1.2 });
      renderer.refresh();
    };
    attached.on("enterNode", ({ node }: { node: string }) => setActive(node, "hovered"));
    attached.on("leaveNode", () => setActive(null, "hovered"));
    attached.on("clickNode", ({ node }: { node: string }) => void openNote(node));
    scene.current = { renderer, graph: g, highlight, setActive };
    renderer.refresh();
    setCounts({ nodes: g.order, links: pairs.length / 2, drawn: allLinks });

    // The layout, unless every note has its place from last time.
    const all = drawn.nodes.every((i) => settled.has(data.ids[i]!));
    const w = new Worker(new URL("./layoutWorker.ts", import.meta.url), { type: "module" });
    worker.current = w;
    w.onmessage = (e: MessageEvent<LayoutFrame>) => {
      const p = e.data.places;
      g.updateEachNodeAttributes((_, a) => {
        a.x = p[a.n * 2];
        a.y = p[a.n * 2 + 1];
        return a;
      }, { attributes: ["x", "y"] });
      el.dataset.iterations = String(e.data.iterations);
      if (e.data.done) {
        keys.forEach((id, n) => settled.set(id, [p[n * 2]!, p[n * 2 + 1]!]));
        setLayout("settled");
        el.dataset.layout = "settled";
      }
      // The next frame once this one is drawn; a graph of thousands takes fewer a second, so
      // that the page stays free for the pointer and the keys in between.
      const ack = () => requestAnimationFrame(() => w.postMessage({ type: "taken" } satisfies LayoutMessage));
      const pause = big ? 200 : drawn.nodes.length > 5000 ? 80 : 0;
      if (pause > 0) setTimeout(ack, pause);
      else ack();
    };
    const start = () => {
      const places = new Float32Array(keys.length * 2);
      const sizes = new Float32Array(keys.length);
      g.forEachNode((_, a) => {
        places[a.n * 2] = a.x;
        places[a.n * 2 + 1] = a.y;
        sizes[a.n] = a.size;
      });
      const msg: LayoutMessage = { type: "start", places, sizes, edges: pairs.slice(), maxMs: big ? 30000 : 10000 };
      w.postMessage(msg, [places.buffer, sizes.buffer, msg.edges.buffer]);
      setLayout("running");
      el.dataset.layout = "running";
    };
    (scene.current as unknown as { start: () => void }).start = start;
    if (!all) start();
    else el.dataset.layout = "settled";

    return () => {
      w.terminate();
      worker.current = null;
      attached.detach();
      scene.current = null;
    };
  }, [data, drawn]);

  // Lock marks follow the lock state without a new layout.
  useEffect(() => {
    const s = scene.current;
    if (!s || !data) return;
    if (locksDrawn.current[0] === lockedNotes.value && locksDrawn.current[1] === lockedFolders.value) return;
    locksDrawn.current = [lockedNotes.value, lockedFolders.value];
    const t = theme();
    s.graph.updateEachNodeAttributes((id, a) => {
      const locked = isLocked(id, slugById.value.get(id)?.path ?? "");
      const i = a.i as number;
      return {
        ...a,
        locked,
        forceLabel: locked || i === centerIndex,
        label: titleOf(i),
        color: locked ? t.warn : i === centerIndex ? t.accent : t.muted,
      };
    });
  }, [lockedNotes.value, lockedFolders.value]);

  const find = useCallback((query: string) => (data && drawn ? searchTitles(data.titles, query, 8, drawn.nodes) : []), [data, drawn]);

  const focus = (i: number) => {
    const s = scene.current;
    if (!s || !data) return;
    const id = data.ids[i]!;
    s.setActive(id, "focused");
    focusNode(s.renderer, s.graph, id);
  };

  const toggleLayout = () => {
    const s = scene.current as unknown as { start?: () => void } | null;
    if (layout === "running") {
      worker.current?.postMessage({ type: "stop" } satisfies LayoutMessage);
      setLayout("paused");
      if (host.current) host.current.dataset.layout = "paused";
    } else {
      s?.start?.();
    }
  };

  const clearFocus = () => {
    scene.current?.setActive(null, "focused");
  };

  let message: preact.JSX.Element | null = null;
  if (graphError.value && !data) {
    message = <SceneError error={graphError.value} retry={() => void loadGraph()} />;
  } else if (!data) {
    message = <div class="scene-message" aria-busy={graphLoading.value}>Reading the links…</div>;
  } else if (scope === "note" && centerIndex < 0) {
    message = <div class="scene-message">Open a note to see the notes around it.</div>;
  } else if (drawn && drawn.nodes.length === 0) {
    message = <div class="scene-message">No notes yet: the graph shows each note and the links between them.</div>;
  }

  return (
    <div class="scene-view graph-view">
      <div class="scene-toolbar" role="toolbar" aria-label="Graph">
        <SceneSearch
          label="Find a note in the graph"
          inputRef={search}
          find={find}
          titleOf={titleOf}
          isFocused={(i) => scene.current?.highlight.focused === data?.ids[i]}
          onFocus={focus}
          onOpen={(i) => data && void openNote(data.ids[i]!)}
          onEscape={clearFocus}
        />
        <div class="segmented" role="group" aria-label="Show">
          <button class={scope === "vault" ? "active" : ""} aria-pressed={scope === "vault"} onClick={() => (graphScope.value = "vault")}>
            Whole vault
          </button>
          <button
            class={scope === "note" ? "active" : ""}
            aria-pressed={scope === "note"}
            onClick={() => {
              if (activeTab.value) graphCenter.value = activeTab.value;
              graphScope.value = "note";
            }}
          >
            Around this note
          </button>
        </div>
        {scope === "note" && (
          <label class="scene-depth">
            Depth
            <select value={depth} onChange={(e) => (graphDepth.value = Number((e.target as HTMLSelectElement).value))}>
              {[1, 2, 3].map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
          </label>
        )}
        <span class="grow" />
        {!message && (
          <span class="scene-count" aria-live="polite">
            {counts.nodes.toLocaleString()} notes · {counts.links.toLocaleString()} links
          </span>
        )}
        {!message && (
          <button class="btn btn-quiet btn-small" onClick={toggleLayout}>
            {layout === "running" ? "Pause layout" : "Run layout"}
          </button>
        )}
      </div>
      {message ?? <div class="scene" id="graph-scene" ref={host} />}
      {!message && (
        <p class="scene-hint">
          {counts.drawn ? "" : "Links show for the note under the pointer · "}Click a note to open it · scroll to zoom · drag to move
        </p>
      )}
    </div>
  );
}
