// The front end's pure logic (buffers and their decisions, error sentences, links, shortcuts)
// under Vitest.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sourceDir, check, fail } from './harness.mjs';

const front = path.join(sourceDir, 'apps/desktop');
if (!fs.existsSync(path.join(front, 'node_modules/vitest'))) {
  const text = `the front end's packages are missing in ${front}/node_modules: run scripts/bootstrap`;
  if (process.env.CI === 'true') fail(text);
  console.log(`SKIP: ${text}`);
  process.exit(77);
}
const r = spawnSync(path.join(sourceDir, 'scripts/node'), [path.join(front, 'node_modules/vitest/vitest.mjs'), 'run', '--root', front],
  { encoding: 'utf8', env: { ...process.env, NO_COLOR: '1', CI: 'true' } });
process.stdout.write(r.stdout);
check(r.status === 0, `vitest failed:\n${r.stdout}${r.stderr}`);
console.log('ok');
