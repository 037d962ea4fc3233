// ForceAtlas2 off the page's thread: the page sends the starting places and the links; this
// worker runs iterations and sends the places back, one message at a time (the next only once
// the page has taken the last), until the layout settles, is stopped or runs out of time.
import iterate from "graphology-layout-forceatlas2/iterate.js";

const PPN = 10; // values a node takes in the node matrix
const PPE = 3; // values a link takes in the edge matrix

export interface LayoutStart {
  type: "start";
  places: Float32Array; // x, y per node
  sizes: Float32Array;
  edges: Uint32Array; // pairs of node numbers
  maxMs: number;
}
export type LayoutMessage = LayoutStart | { type: "taken" } | { type: "stop" };
export interface LayoutFrame {
  places: Float32Array;
  iterations: number;
  done: boolean;
}

let nodes: Float32Array | null = null;
let edges: Float32Array | null = null;
let settings: Record<string, unknown> = {};
let iterations = 0;
let started = 0;
let maxMs = 0;
let waiting = false;
let stopped = true;
let pending: LayoutFrame | null = null;

function settingsFor(order: number): Record<string, unknown> {
  return {
    linLogMode: false,
    outboundAttractionDistribution: false,
    adjustSizes: false,
    edgeWeightInfluence: 1,
    scalingRatio: 10,
    strongGravityMode: true,
    gravity: 0.05,
    slowDown: 1 + Math.log(Math.max(order, 1)),
    barnesHutOptimize: order > 2000,
    barnesHutTheta: 0.5,
  };
}

function places(): Float32Array {
  const n = nodes!.length / PPN;
  const out = new Float32Array(n * 2);
  for (let i = 0; i < n; i++) {
    out[i * 2] = nodes![i * PPN]!;
    out[i * 2 + 1] = nodes![i * PPN + 1]!;
  }
  return out;
}

function send(frame: LayoutFrame): void {
  waiting = true;
  (self as unknown as Worker).postMessage(frame, [frame.places.buffer]);
}

function run(): void {
  if (stopped || !nodes || !edges) return;
  const budget = performance.now() + 12;
  let moved = Infinity;
  do {
    const before = nodes[0]! + nodes[1]!;
    iterate(settings, nodes, edges);
    moved = Math.abs(nodes[0]! + nodes[1]! - before);
    iterations++;
  } while (performance.now() < budget);
  const settled = iterations >= 2000 || (iterations > 50 && moved === 0);
  const done = settled || performance.now() - started > maxMs;
  if (done) stopped = true;
  const frame = { places: places(), iterations, done };
  if (waiting) pending = frame;
  else send(frame);
  if (!done) setTimeout(run, 0);
}

self.onmessage = (e: MessageEvent<LayoutMessage>) => {
  const m = e.data;
  if (m.type === "start") {
    const n = m.places.length / 2;
    nodes = new Float32Array(n * PPN);
    for (let i = 0; i < n; i++) {
      const j = i * PPN;
      nodes[j] = m.places[i * 2]!;
      nodes[j + 1] = m.places[i * 2 + 1]!;
      nodes[j + 6] = 1; // mass: one more per link, below
      nodes[j + 7] = 1; // convergence
      nodes[j + 8] = m.sizes[i] ?? 1;
    }
    const links = m.edges.length / 2;
    edges = new Float32Array(links * PPE);
    for (let k = 0; k < links; k++) {
      const a = m.edges[k * 2]!, b = m.edges[k * 2 + 1]!;
      edges[k * PPE] = a * PPN;
      edges[k * PPE + 1] = b * PPN;
      edges[k * PPE + 2] = 1;
      nodes[a * PPN + 6]! += 1;
      nodes[b * PPN + 6]! += 1;
    }
    settings = settingsFor(n);
    iterations = 0;
    started = performance.now();
    maxMs = m.maxMs;
    waiting = false;
    pending = null;
    stopped = false;
    setTimeout(run, 0);
  } else if (m.type === "taken") {
    waiting = false;
    if (pending) {
      const p = pending;
      pending = null;
      send(p);
    }
  } else {
    stopped = true;
  }
};
