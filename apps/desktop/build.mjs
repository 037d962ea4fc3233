// Builds the front end into a folder (apps/desktop/dist unless one is given):
//
//   node apps/desktop/build.mjs [output folder]
//
// The pinned TypeScript compiler (tests/peers, installed by scripts/bootstrap) checks every
// source with the generated bindings, then emits the bindings to bindings/ and the application's
// modules to app/; index.html and style.css are copied. No bundler: the page's import map names
// the modules. The same sources always give the same files, and CI checks that the committed
// dist is what this script writes.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const out = path.resolve(process.argv[2] ?? path.join(here, 'dist'));
const tsc = path.join(repo, 'tests/peers/node_modules/typescript/bin/tsc');
if (!fs.existsSync(tsc)) {
  console.error(`build: the TypeScript compiler is missing at ${tsc}: run scripts/bootstrap`);
  process.exit(1);
}

const bindings = path.join(repo, 'packages/core-bindings/src/index.ts');
const stubs = path.join(repo, 'packages/core-bindings/test/shell-stub');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-front-end-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

function tsc_(config, what) {
  const file = path.join(work, `${what}.json`);
  fs.writeFileSync(file, JSON.stringify(config));
  const r = spawnSync(process.execPath, [tsc, '-p', file], { encoding: 'utf8' });
  if (r.status !== 0) {
    console.error(`build: tsc (${what}) failed:\n${r.stdout}${r.stderr}`);
    process.exit(1);
  }
}

// The output folder is written from scratch, so no file of an earlier build stays behind.
if (out === repo || out === here || !path.basename(out)) {
  console.error(`build: will not replace ${out}`);
  process.exit(1);
}
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

const base = path.join(here, 'tsconfig.json');
// 1. Everything type-checked together: the views against the bindings, the bindings against the
//    shell modules this front end provides.
tsc_({ extends: base, compilerOptions: { noEmit: true }, include: [path.join(here, 'src/**/*.ts')] }, 'check');
// 2. The bindings, checked against the shell's documented script API, with their declarations
//    for step 3.
tsc_({
  extends: base,
  compilerOptions: {
    noEmit: false,
    declaration: true,
    declarationDir: path.join(work, 'types'),
    rootDir: path.dirname(bindings),
    outDir: path.join(out, 'bindings'),
    paths: { '@velloran/shell/*': [`${stubs}/*`] },
  },
  files: [bindings],
  include: [],
}, 'bindings');
// 3. The application's modules.
tsc_({
  extends: base,
  compilerOptions: {
    noEmit: false,
    rootDir: path.join(here, 'src'),
    outDir: path.join(out, 'app'),
    paths: {
      '@velloran/shell/*': [path.join(here, 'src/shell/*')],
      '@velloran/core-bindings': [path.join(work, 'types/index.d.ts')],
    },
  },
  include: [path.join(here, 'src/**/*.ts')],
}, 'app');

for (const name of ['index.html', 'style.css']) fs.copyFileSync(path.join(here, 'static', name), path.join(out, name));
console.log(`build: wrote ${path.relative(process.cwd(), out) || '.'}`);
