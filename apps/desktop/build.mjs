// Builds the front end into a folder (apps/desktop/dist unless one is given):
//
//   scripts/node apps/desktop/build.mjs [output folder]
//
// TypeScript (strict) checks every source with the generated bindings, then Vite writes the
// start page, the entry script, the style sheet, the chunks loaded on demand and the fonts. The
// same sources always give the same files, wherever the checkout is, and CI checks that the
// committed dist is what this script writes. Needs Node 20.19 or later and the packages that
// scripts/bootstrap installs.
//
// File names carry a content tag ("index-<tag>.js"): the bundler's own hashes change with the
// folder the checkout is in, so the bundler writes plain names and this script tags the files
// and rewrites the references.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, 'dist'));
const modules = path.join(here, 'node_modules');
if (!fs.existsSync(path.join(modules, 'vite'))) {
  console.error(`build: the front end's packages are missing in ${modules}: run scripts/bootstrap`);
  process.exit(1);
}
if (out === here || out === path.resolve(here, '../..') || !path.basename(out)) {
  console.error(`build: will not replace ${out}`);
  process.exit(1);
}

const tsc = spawnSync(process.execPath, [path.join(modules, 'typescript/bin/tsc'), '--noEmit', '-p', path.join(here, 'tsconfig.json')],
  { encoding: 'utf8' });
if (tsc.status !== 0) {
  console.error(`build: the type check failed:\n${tsc.stdout}${tsc.stderr}`);
  process.exit(1);
}

const { build } = await import(pathToFileURL(path.join(modules, 'vite/dist/node/index.js')).href);
const plain = { entryFileNames: 'assets/[name].js', chunkFileNames: 'assets/[name].js', assetFileNames: 'assets/[name][extname]' };
await build({
  configFile: path.join(here, 'vite.config.ts'),
  build: { outDir: out, emptyOutDir: true, rolldownOptions: { output: plain } },
  worker: { rolldownOptions: { output: plain } },
});

// Tags: a file that names no other (a font) or only such files (the style sheet) is tagged
// from its own bytes; the scripts, which name each other in cycles, from one digest of all of
// them (names and bytes, in name order). A tag is 8 characters of base64url(sha256).
const assets = path.join(out, 'assets');
const names = fs.readdirSync(assets).sort();
const tagged = new Map();
const tag = (...parts) => {
  const h = crypto.createHash('sha256');
  for (const p of parts) h.update(p).update('\0');
  return h.digest('base64url').slice(0, 8);
};
const name = (n, t) => {
  const dot = n.indexOf('.');
  return `${n.slice(0, dot)}-${t}${n.slice(dot)}`;
};
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// A reference is a file's name right after a "/" ("./Editor.js", "assets/Editor.js",
// "/assets/index.css") and not followed by more of a name.
const rewrite = (file) => {
  if (tagged.size === 0) return;
  const pattern = new RegExp(`(?<=/)(${[...tagged.keys()].sort((a, b) => b.length - a.length).map(escape).join('|')})(?![\\w.-])`, 'g');
  const text = fs.readFileSync(file, 'utf8');
  const next = text.replace(pattern, (m) => tagged.get(m));
  if (next !== text) fs.writeFileSync(file, next);
};
const read = (n) => fs.readFileSync(path.join(assets, n));
for (const n of names.filter((n) => !/\.(js|css)$/.test(n))) tagged.set(n, name(n, tag(read(n))));
for (const n of names.filter((n) => n.endsWith('.css'))) {
  rewrite(path.join(assets, n));
  tagged.set(n, name(n, tag(read(n))));
}
const scripts = names.filter((n) => n.endsWith('.js'));
for (const n of scripts) rewrite(path.join(assets, n));
const digest = tag(...scripts.flatMap((n) => [n, read(n)]));
for (const n of scripts) tagged.set(n, name(n, tag(n, digest)));
for (const n of scripts) rewrite(path.join(assets, n));
for (const n of names) fs.renameSync(path.join(assets, n), path.join(assets, tagged.get(n)));
rewrite(path.join(out, 'index.html'));
console.log(`build: wrote ${path.relative(process.cwd(), out) || '.'}`);
