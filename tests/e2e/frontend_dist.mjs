// The committed front end (apps/desktop/dist, which the program embeds) is exactly what its
// sources build to with the pinned compiler: nothing edited by hand, nothing left stale.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sourceDir, check, equal, fail } from './harness.mjs';

const tsc = path.join(sourceDir, 'tests/peers/node_modules/typescript/bin/tsc');
if (!fs.existsSync(tsc)) {
  const text = `typescript test peer missing at ${tsc}: run scripts/bootstrap`;
  if (process.env.CI === 'true') fail(text);
  console.log(`SKIP: ${text}`);
  process.exit(77);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-dist-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const out = path.join(work, 'dist');
const r = spawnSync(process.execPath, [path.join(sourceDir, 'apps/desktop/build.mjs'), out], { encoding: 'utf8' });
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
const hint = 'run `node apps/desktop/build.mjs` and commit apps/desktop/dist';
equal(Object.keys(committed).sort(), Object.keys(built).sort(), `files of the committed dist (${hint})`);
for (const [name, bytes] of Object.entries(built)) {
  check(bytes.equals(committed[name]), `apps/desktop/dist/${name} differs from its build (${hint})`);
}
console.log('ok');
