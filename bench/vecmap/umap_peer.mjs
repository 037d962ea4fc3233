// Lays out the vectors of a file with umap-js (15 neighbours, two dimensions, its defaults
// otherwise) and writes the positions; prints the time of the fit in milliseconds.
// Usage: node umap_peer.mjs <node_modules folder> <input> <output> <seed>
// Input: uint32 n, uint32 dim, then n * dim float32. Output: n * 2 float32.
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const [modules, input, output, seedText] = process.argv.slice(2);
const require = createRequire(path.join(modules, 'noop.js'));
const { UMAP } = require('umap-js');

const bytes = readFileSync(input);
const header = new Uint32Array(bytes.buffer, bytes.byteOffset, 2);
const [n, dim] = header;
const values = new Float32Array(bytes.buffer.slice(bytes.byteOffset + 8, bytes.byteOffset + 8 + n * dim * 4));
const data = [];
for (let i = 0; i < n; i++) data.push(Array.from(values.subarray(i * dim, (i + 1) * dim)));

// mulberry32: a seeded generator so that runs are repeatable.
let state = Number(seedText) >>> 0;
const random = () => {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};

const start = process.hrtime.bigint();
const embedding = new UMAP({ nComponents: 2, nNeighbors: 15, random }).fit(data);
const elapsed = Number(process.hrtime.bigint() - start) / 1e6;

const out = new Float32Array(n * 2);
embedding.forEach((p, i) => {
  out[2 * i] = p[0];
  out[2 * i + 1] = p[1];
});
writeFileSync(output, Buffer.from(out.buffer));
console.log(elapsed.toFixed(1));
