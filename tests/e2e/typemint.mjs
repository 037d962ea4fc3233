// typemint writes the committed bindings file and nothing else: the file it writes is the one in
// the repository byte for byte (a difference means the committed file is stale), and runs from
// different working directories, with or without an environment, give the same file and the
// same success line.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir, sourceDir, check, equal, fail } from './harness.mjs';

const typemint = path.resolve(binDir, 'typemint');
const output = path.join(sourceDir, 'packages/core-bindings/src/index.ts');
const committed = fs.readFileSync(output);

const elsewhere = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-typemint-'));
process.on('exit', () => fs.rmSync(elsewhere, { recursive: true, force: true }));

const runs = [
  { what: 'from a temporary folder without environment', cwd: elsewhere, env: {} },
  { what: 'from the file system root', cwd: '/', env: { ...process.env, HOME: elsewhere } },
];
for (const run of runs) {
  const r = spawnSync(typemint, [], { cwd: run.cwd, env: run.env, encoding: 'utf8' });
  check(r.status === 0, `typemint ${run.what} failed (${r.status}): ${r.stderr}`);
  equal(r.stdout, `wrote ${sourceDir}/packages/core-bindings/src/index.ts\n`, `standard output ${run.what}`);
  equal(r.stderr, '', `standard error ${run.what}`);
  if (!fs.readFileSync(output).equals(committed)) {
    fail(`typemint ${run.what} changed ${output}: the committed bindings are stale; review the new file and commit it`);
  }
  const leftovers = fs.readdirSync(path.dirname(output)).filter((n) => n !== 'index.ts');
  equal(leftovers, [], `files beside index.ts ${run.what}`);
  check(!fs.existsSync(path.join(run.cwd, 'packages')), `typemint ${run.what} wrote below its working directory`);
}
console.log('ok');
