// The committed front end (apps/desktop/dist, which the program embeds) is exactly what its
// sources build to with the pinned tools: nothing edited by hand, nothing left stale. The start
// page has the shape the program serves: one module script and one style sheet under /assets/,
// each with a content tag and the cross-origin attribute, an empty #root, no inline script.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sourceDir, check, equal, fail } from './harness.mjs';

const modules = path.join(sourceDir, 'apps/desktop/node_modules/vite');
if (!fs.existsSync(modules)) {
  const text = `the front end's packages are missing at ${modules}: run scripts/bootstrap`;
  if (process.env.CI === 'true') fail(text);
  console.log(`SKIP: ${text}`);
  process.exit(77);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-dist-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const out = path.join(work, 'dist');
const r = spawnSync(path.join(sourceDir, 'scripts/node'), [path.join(sourceDir, 'apps/desktop/build.mjs'), out], { encoding: 'utf8' });
check(r.status === 0, `the front end does not build:\n${r.stdout}${r.stderr}`);

function files(dir) {
  const found = {};
  const walk = (d, rel) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      const key = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(p, key);
      else found[key] = fs.readFileSync(p);
    }
  };
  walk(dir, '');
  return found;
}

const built = files(out);
const committed = files(path.join(sourceDir, 'apps/desktop/dist'));
const hint = 'run `scripts/node apps/desktop/build.mjs` and commit apps/desktop/dist';
equal(Object.keys(committed).sort(), Object.keys(built).sort(), `files of the committed dist (${hint})`);
for (const [name, bytes] of Object.entries(built)) {
  check(bytes.equals(committed[name]), `apps/desktop/dist/${name} differs from its build (${hint})`);
}

const page = built['index.html'].toString('utf8');
const scripts = [...page.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
const sheets = [...page.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)].map((m) => m[0]);
check(scripts.length === 1 && /type="module"/.test(scripts[0]) && /\bcrossorigin\b/.test(scripts[0]) &&
  /src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"/.test(scripts[0]), `the start page's script: ${scripts}`);
check(sheets.length === 1 && /\bcrossorigin\b/.test(sheets[0]) && /href="\/assets\/index-[A-Za-z0-9_-]{8}\.css"/.test(sheets[0]),
  `the start page's style sheet: ${sheets}`);
check(/<div id="root"><\/div>/.test(page), 'the start page has an empty #root');
check(!/<script(?![^>]*\bsrc=)[^>]*>/.test(page) && !/<style\b/.test(page), 'the start page has no inline script or style');
for (const key of Object.keys(built)) {
  if (key === 'index.html') continue;
  check(/^assets\/[A-Za-z0-9._-]+-[A-Za-z0-9_-]{8}\.(js|css|woff2)$/.test(key), `a file name without its tag: ${key}`);
}
console.log('ok');
