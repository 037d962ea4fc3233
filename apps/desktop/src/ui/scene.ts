// What the graph view and the vector map share around their WebGL renderer (sigma): colours
// from the theme, hover labels drawn in the theme's colours, and moving the camera to a note.
import Graph from "graphology";
import Sigma from "sigma";
import type { Settings } from "sigma/settings";

export interface Theme {
  bg: string;
  fg: string;
  muted: string;
  line: string;
  accent: string;
  warn: string;
  raised: string;
  dark: boolean;
}

export function theme(): Theme {
  const css = getComputedStyle(document.documentElement);
  const v = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  return {
    bg: v("--bg", "#fbfbfa"),
    fg: v("--fg", "#22211f"),
    muted: v("--fg-muted", "#8a867e"),
    line: v("--line-strong", "#d3d0c9"),
    accent: v("--accent", "#4a62b8"),
    warn: v("--warn", "#9a6b12"),
    raised: v("--bg-raised", "#ffffff"),
    // The theme the user chose once the page has put it in force, else the system's.
    dark: document.documentElement.dataset.theme ? document.documentElement.dataset.theme === "dark" : matchMedia("(prefers-color-scheme: dark)").matches,
  };
}

// The eight cluster colours, chosen to be told apart on both backgrounds.
export function clusterColours(dark: boolean): string[] {
  return dark
    ? ["#8ea2f0", "#e3b65a", "#6fcf97", "#ee8a78", "#c39bef", "#5fc7d9", "#f2a65a", "#b6c46a"]
    : ["#4a62b8", "#b7791f", "#2f855a", "#c0504d", "#805ad5", "#2b8a9e", "#d0671c", "#7a8b2a"];
}

const FONT = '"Inter Variable", "Noto Sans", "DejaVu Sans", sans-serif';

// A locked note's label starts with a padlock, drawn rather than written: an emoji needs a font
// that has it.
const isLocked = (data: object): boolean => (data as { locked?: boolean }).locked === true;
const lockWidth = (data: object, size: number): number => (isLocked(data) ? Math.round(size * 0.75) + 3 : 0);

function drawLock(ctx: CanvasRenderingContext2D, x: number, y: number, size: number, color: string): void {
  const w = Math.round(size * 0.75);
  const h = Math.round(size * 0.55);
  const top = y - h / 2 + 1;
  ctx.save();
  ctx.fillStyle = color;
  ctx.strokeStyle = color;
  ctx.lineWidth = 1.4;
  ctx.beginPath();
  ctx.arc(x + w / 2, top, w * 0.3, Math.PI, 0);
  ctx.stroke();
  ctx.beginPath();
  ctx.roundRect(x, top, w, h, 1.5);
  ctx.fill();
  ctx.restore();
}

// Renderer settings both views start from.
export function sceneSettings(t: Theme): Partial<Settings> {
  return {
    labelFont: FONT,
    labelSize: 12,
    labelWeight: "500",
    labelColor: { color: t.fg },
    defaultNodeColor: t.muted,
    defaultEdgeColor: t.line,
    zIndex: true,
    stagePadding: 40,
    defaultDrawNodeLabel: (ctx, data, settings) => {
      if (!data.label) return;
      const size = settings.labelSize;
      ctx.font = `${settings.labelWeight} ${size}px ${settings.labelFont}`;
      ctx.fillStyle = t.fg;
      const x = data.x + data.size + 3;
      ctx.fillText(data.label, x + lockWidth(data, size), data.y + size / 3);
      if (isLocked(data)) drawLock(ctx, x, data.y, size, t.warn);
    },
    defaultDrawNodeHover: (ctx, data, settings) => {
      const size = settings.labelSize;
      ctx.font = `${settings.labelWeight} ${size}px ${settings.labelFont}`;
      const label = data.label ?? "";
      const w = ctx.measureText(label).width + lockWidth(data, size);
      const x = data.x + data.size + 4, y = data.y - size / 2 - 4;
      ctx.fillStyle = t.raised;
      ctx.shadowColor = "rgba(0,0,0,0.25)";
      ctx.shadowBlur = 6;
      ctx.beginPath();
      ctx.roundRect(x - 4, y, w + 12, size + 8, 5);
      ctx.fill();
      ctx.shadowBlur = 0;
      ctx.fillStyle = t.fg;
      ctx.fillText(label, x + 2 + lockWidth(data, size), data.y + size / 3);
      if (isLocked(data)) drawLock(ctx, x + 2, data.y, size, t.warn);
      ctx.beginPath();
      ctx.arc(data.x, data.y, data.size + 2, 0, Math.PI * 2);
      ctx.strokeStyle = t.accent;
      ctx.lineWidth = 2;
      ctx.stroke();
    },
  };
}

// Moves the camera to a node, closer in.
export function focusNode(renderer: Sigma, graph: Graph, node: string): void {
  if (!graph.hasNode(node)) return;
  const d = renderer.getNodeDisplayData(node);
  if (!d) return;
  renderer.getCamera().animate({ x: d.x, y: d.y, ratio: Math.min(renderer.getCamera().ratio, 0.25) }, { duration: 350 });
}

// A mark for the benchmarks and for anyone profiling the window: the time of a view's first
// drawn frame of a graph, with the graph's number of notes.
export function markFirstFrame(view: string, notes: number): void {
  performance.mark(`velloran:${view}:first-frame`, { detail: { notes } });
}

// One renderer for the page's whole life, shared by the graph view and the map: moved into the
// view that opens and given its graph and settings, so that opening a view takes no new WebGL
// contexts (a renderer holds several, the engine keeps a limited number alive, and a killed
// renderer's count until they are collected).
let kept: { el: HTMLDivElement; renderer: Sigma } | null = null;

export interface Scene {
  renderer: Sigma;
  // Listens to a renderer event until `detach`.
  on: (event: string, handler: (...args: never[]) => void) => void;
  // Takes the view's listeners off and lets its graph go; the renderer stays for the next opening.
  detach: () => void;
}

export function attachScene(host: HTMLElement, graph: Graph, viewSettings: Partial<Settings>): Scene {
  const settings: Partial<Settings> = { hideEdgesOnMove: false, labelRenderedSizeThreshold: 6, nodeReducer: null, edgeReducer: null, ...viewSettings };
  let k = kept;
  if (!k) {
    const el = document.createElement("div");
    el.className = "scene-canvas";
    host.appendChild(el);
    k = kept = { el, renderer: new Sigma(graph, el, settings) };
  } else {
    host.appendChild(k.el);
    const r = k.renderer;
    r.setSettings(settings);
    r.setGraph(graph);
    r.resize();
    r.getCamera().setState({ x: 0.5, y: 0.5, ratio: 1, angle: 0 });
  }
  const renderer = k.renderer;
  // A WebGL canvas put into the page shows only what is drawn from a later frame on: frames
  // drawn while it is being attached stay blank when nothing moves afterwards (the map, a graph
  // whose layout is done). Draw again once it is shown.
  for (const ms of [50, 300, 1000]) setTimeout(() => renderer.refresh(), ms);
  const added: [string, (...args: never[]) => void][] = [];
  return {
    renderer,
    on: (event, handler) => {
      renderer.on(event as never, handler as never);
      added.push([event, handler]);
    },
    detach: () => {
      for (const [event, handler] of added) renderer.off(event as never, handler as never);
      added.length = 0;
      renderer.setGraph(new Graph());
    },
  };
}
