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
// folder the checkout is in, so the bundler writes plain names and this script tags each file
// with a digest of the whole output, names included, and rewrites the references.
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

// Tags: one digest of every file (name and bytes, in name order), then per file the first 8
// characters of base64url(sha256(name, digest)).
const assets = path.join(out, 'assets');
const names = fs.readdirSync(assets).sort();
const whole = crypto.createHash('sha256');
for (const n of names) whole.update(n).update('\0').update(fs.readFileSync(path.join(assets, n))).update('\0');
const digest = whole.digest();
const tagged = new Map();
for (const n of names) {
  const tag = crypto.createHash('sha256').update(n).update(digest).digest('base64url').slice(0, 8);
  const dot = n.indexOf('.');
  tagged.set(n, `${n.slice(0, dot)}-${tag}${n.slice(dot)}`);
}
// A reference is the file's name right after a "/" ("./Editor.js", "assets/Editor.js",
// "/assets/index.css") and not followed by more of a name.
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const pattern = new RegExp(`(?<=/)(${[...tagged.keys()].sort((a, b) => b.length - a.length).map(escape).join('|')})(?![\\w.-])`, 'g');
const rewrite = (file) => {
  const text = fs.readFileSync(file, 'utf8');
  const next = text.replace(pattern, (m) => tagged.get(m));
  if (next !== text) fs.writeFileSync(file, next);
};
for (const n of names) {
  if (/\.(js|css)$/.test(n)) rewrite(path.join(assets, n));
  fs.renameSync(path.join(assets, n), path.join(assets, tagged.get(n)));
}
rewrite(path.join(out, 'index.html'));
console.log(`build: wrote ${path.relative(process.cwd(), out) || '.'}`);
