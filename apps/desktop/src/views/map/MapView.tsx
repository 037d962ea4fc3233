// The vector map: every note that has a meaning index as a point, near the notes it is close to
// in meaning, coloured by cluster with the clusters named on the map. Hovering a point shows
// its title; the lasso (or Shift and drag) selects the notes in a drawn region and lists them;
// clicking a point or a listed note opens it.
import Graph from "graphology";
import type Sigma from "sigma";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { openNote } from "../../state/buffers";
import { loadMap, mapError, mapLoading, vectorMap } from "../../state/graph";
import { embed } from "../../state/vault";
import { SceneError, SceneSearch } from "../../ui/SceneChrome";
import { attachScene, clusterColours, focusNode, markFirstFrame, sceneSettings, theme } from "../../ui/scene";
import { searchTitles } from "../graph/model";
import { clusterLabels, insidePolygon } from "./labels";

interface Placed {
  label: string;
  x: number;
  y: number;
  colour: string;
}

export default function MapView() {
  const map = vectorMap.value;
  const e = embed.value;
  const host = useRef<HTMLDivElement>(null);
  const lassoCanvas = useRef<HTMLCanvasElement>(null);
  const scene = useRef<{ renderer: Sigma; graph: Graph; hovered: string | null; focused: string | null } | null>(null);
  const [lassoOn, setLasso] = useState(false);
  const [shift, setShift] = useState(false);
  const lasso = lassoOn || shift;
  const [selection, setSelection] = useState<number[]>([]);
  const [placed, setPlaced] = useState<Placed[]>([]);
  const search = useRef<HTMLInputElement>(null);

  const points = map?.points ?? [];
  const labels = useMemo(() => clusterLabels(points), [map]);
  const titles = useMemo(() => points.map((p) => p.title), [map]);
  const find = useCallback((query: string) => searchTitles(titles, query, 8), [titles]);

  useEffect(() => {
    search.current?.focus();
    const key = (ev: KeyboardEvent) => setShift(ev.shiftKey);
    const blur = () => setShift(false);
    window.addEventListener("keydown", key);
    window.addEventListener("keyup", key);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("keyup", key);
      window.removeEventListener("blur", blur);
    };
  }, []);

  useEffect(() => {
    const el = host.current;
    if (!el || !map || map.points.length === 0) return;
    const t = theme();
    const colours = clusterColours(t.dark);
    const g = new Graph({ type: "undirected", multi: false, allowSelfLoops: false });
    const size = map.points.length > 5000 ? 2.5 : map.points.length > 1000 ? 3.5 : 5;
    map.points.forEach((p, i) => {
      g.addNode(p.note_id, { x: p.x, y: p.y, size, label: p.title, color: colours[p.cluster % colours.length], i });
    });
    for (const edge of map.edges) {
      const a = map.points[edge.a], b = map.points[edge.b];
      if (a && b && a.note_id !== b.note_id) g.mergeEdge(a.note_id, b.note_id, { size: 0.8, hidden: true });
    }
    const s = { renderer: null as unknown as Sigma, graph: g, hovered: null as string | null, focused: null as string | null };
    const attached = attachScene(el, g, {
      ...sceneSettings(t),
      labelRenderedSizeThreshold: 60, // titles on hover only: the cluster names label the map
      nodeReducer: (node, attrs) => {
        const active = s.hovered ?? s.focused;
        if (node === active) return { ...attrs, highlighted: true, zIndex: 2, size: attrs.size * 1.8 };
        return attrs;
      },
      edgeReducer: (edge, attrs) => {
        const active = s.hovered ?? s.focused;
        if (!active) return attrs;
        const [a, b] = g.extremities(edge);
        return a === active || b === active ? { ...attrs, hidden: false, color: t.fg } : attrs;
      },
    });
    const renderer = attached.renderer;
    s.renderer = renderer;
    scene.current = s;
    let first = true;
    attached.on("afterRender", () => {
      if (first) markFirstFrame("map", g.order);
      first = false;
    });
    attached.on("enterNode", ({ node }: { node: string }) => {
      s.hovered = node;
      renderer.refresh({ skipIndexation: true });
    });
    attached.on("leaveNode", () => {
      s.hovered = null;
      renderer.refresh({ skipIndexation: true });
    });
    attached.on("clickNode", ({ node }: { node: string }) => void openNote(node));

    // The cluster names sit at the middle of their points and follow the camera.
    const clusters = new Map<number, { x: number; y: number; n: number }>();
    for (const p of map.points) {
      const c = clusters.get(p.cluster) ?? { x: 0, y: 0, n: 0 };
      c.x += p.x;
      c.y += p.y;
      c.n++;
      clusters.set(p.cluster, c);
    }
    // Largest clusters first; a name that would sit on one already placed is left out until
    // the camera moves them apart.
    const order = [...clusters.entries()].sort((a, b) => b[1].n - a[1].n);
    const place = () => {
      const out: Placed[] = [];
      for (const [c, m] of order) {
        const v = renderer.graphToViewport({ x: m.x / m.n, y: m.y / m.n });
        if (out.some((o) => Math.abs(o.x - v.x) < 90 && Math.abs(o.y - v.y) < 20)) continue;
        out.push({ label: labels[c] ?? `Cluster ${c + 1}`, x: v.x, y: v.y, colour: colours[c % colours.length]! });
      }
      setPlaced(out);
    };
    let queued = false;
    attached.on("afterRender", () => {
      if (queued) return;
      queued = true;
      requestAnimationFrame(() => {
        queued = false;
        place();
      });
    });
    renderer.refresh();
    return () => {
      attached.detach();
      scene.current = null;
    };
  }, [map]);

  // The lasso: a path drawn on a canvas over the map; the points inside it are selected.
  useEffect(() => {
    const canvas = lassoCanvas.current;
    const el = host.current;
    if (!canvas || !el) return;
    let path: [number, number][] | null = null;
    const ctx = canvas.getContext("2d")!;
    const t = theme();
    const resize = () => {
      canvas.width = el.clientWidth;
      canvas.height = el.clientHeight;
    };
    resize();
    const down = (ev: PointerEvent) => {
      ev.preventDefault();
      resize();
      canvas.setPointerCapture(ev.pointerId);
      path = [[ev.offsetX, ev.offsetY]];
    };
    const move = (ev: PointerEvent) => {
      if (!path) return;
      path.push([ev.offsetX, ev.offsetY]);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.beginPath();
      path.forEach(([x, y], k) => (k ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.closePath();
      ctx.fillStyle = t.dark ? "rgba(142,162,240,0.12)" : "rgba(74,98,184,0.10)";
      ctx.strokeStyle = t.accent;
      ctx.lineWidth = 1.5;
      ctx.setLineDash([5, 4]);
      ctx.fill();
      ctx.stroke();
    };
    const up = (ev: PointerEvent) => {
      if (canvas.hasPointerCapture(ev.pointerId)) canvas.releasePointerCapture(ev.pointerId);
      const s = scene.current;
      if (!path || !s) return;
      const polygon = path;
      path = null;
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      if (polygon.length < 3) return;
      const inside: number[] = [];
      s.graph.forEachNode((_, a) => {
        const v = s.renderer.graphToViewport({ x: a.x, y: a.y });
        if (insidePolygon(v.x, v.y, polygon)) inside.push(a.i as number);
      });
      setSelection(inside);
    };
    canvas.addEventListener("pointerdown", down);
    canvas.addEventListener("pointermove", move);
    canvas.addEventListener("pointerup", up);
    return () => {
      canvas.removeEventListener("pointerdown", down);
      canvas.removeEventListener("pointermove", move);
      canvas.removeEventListener("pointerup", up);
    };
  }, [map]);

  const focus = (i: number) => {
    const s = scene.current;
    const p = points[i];
    if (!s || !p) return;
    s.focused = p.note_id;
    s.renderer.refresh({ skipIndexation: true });
    focusNode(s.renderer, s.graph, p.note_id);
  };

  let message: preact.JSX.Element | null = null;
  if (mapError.value && !map) {
    message = <SceneError error={mapError.value} retry={() => void loadMap()} />;
  } else if (!map) {
    message = <div class="scene-message" aria-busy={mapLoading.value}>Placing the notes by meaning…</div>;
  } else if (map.points.length === 0) {
    const pending = e?.pending ?? 0;
    const active = e?.active ?? 0;
    message =
      pending > 0 ? (
        <div class="scene-message" role="status">
          <p>The meaning index is being built: the map fills in as passages get their vectors.</p>
          <progress max={pending + active} value={active} aria-label="Passages with vectors" />
          <p class="muted">
            {active.toLocaleString()} of {(pending + active).toLocaleString()} passages done
          </p>
        </div>
      ) : (
        <div class="scene-message" role="status">
          <p>No note has a meaning index yet, so there is nothing to place on the map.</p>
          <p class="muted">The map places notes by what they mean, once an embedding model indexes them. See Settings for where the model goes.</p>
        </div>
      );
  }

  const progress = e && e.pending > 0 && map && map.points.length > 0;
  return (
    <div class="scene-view map-view">
      <div class="scene-toolbar" role="toolbar" aria-label="Vector map">
        <SceneSearch
          label="Find a note on the map"
          inputRef={search}
          find={find}
          titleOf={(i) => points[i]?.title ?? ""}
          isFocused={(i) => scene.current?.focused === points[i]?.note_id}
          onFocus={focus}
          onOpen={(i) => points[i] && void openNote(points[i]!.note_id)}
          onEscape={() => {
            setSelection([]);
            setLasso(false);
          }}
        />
        {!message && (
          <button
            class={`btn btn-quiet btn-small ${lassoOn ? "active" : ""}`}
            id="map-lasso"
            aria-pressed={lassoOn}
            title="Select notes by drawing around them (or hold Shift and drag)"
            onClick={() => setLasso(!lassoOn)}
          >
            Lasso
          </button>
        )}
        <span class="grow" />
        {progress && (
          <span class="scene-count" role="status">
            Meaning index: {e!.pending.toLocaleString()} passages waiting
          </span>
        )}
        {!message && <span class="scene-count">{points.length.toLocaleString()} notes</span>}
      </div>
      <div class="scene-body">
        {message ?? (
          <div class="scene-wrap">
            <div class="scene" id="map-scene" ref={host} />
            {placed.map((p) => (
              <span key={p.label} class="cluster-label" style={{ left: `${p.x}px`, top: `${p.y}px`, color: p.colour }}>
                {p.label}
              </span>
            ))}
            <canvas class={`lasso ${lasso ? "on" : ""}`} ref={lassoCanvas} />
          </div>
        )}
        {selection.length > 0 && (
          <aside class="scene-selection" aria-label="Selected notes">
            <div class="scene-selection-head">
              <strong>{selection.length.toLocaleString()} selected</strong>
              <button class="btn btn-quiet btn-small" onClick={() => setSelection([])}>
                Clear
              </button>
            </div>
            <ul role="list">
              {selection.slice(0, 500).map((i) => (
                <li key={i}>
                  <button class="scene-selection-item" onClick={() => void openNote(points[i]!.note_id)} title={points[i]!.path}>
                    {points[i]!.title}
                  </button>
                </li>
              ))}
            </ul>
            {selection.length > 500 && <p class="muted">and {(selection.length - 500).toLocaleString()} more</p>}
          </aside>
        )}
      </div>
      {!message && <p class="scene-hint">Click a note to open it · Shift and drag, or the lasso, to select notes</p>}
    </div>
  );
}
