// The "embed://progress" events of a first embedding: a generated vault of NOTES notes, indexed
// with every chunk pending, opened in the desktop driver beside the tiny test model; the worker
// embeds the whole queue while every event is recorded with the time it was read. Prints the
// chunks, the seconds until the queue was empty, the events, their mean rate, the most in any
// one second and whether the last event reports the empty queue.
// Usage: node bench/embed_progress/count.mjs BUILD/bin SOURCE [NOTES] (default 10000)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { binDir, check, driverSession, makeVault, programBeside, sql, tinyModel } from '../../tests/e2e/harness.mjs';

const notes = Number(process.argv[4] ?? 10000);
const files = tinyModel();
const { root, vault, dataDir, env } = makeVault();
const { program } = programBeside(path.join(root, 'bin'), 'desktop_driver', files);
const generated = spawnSync(path.resolve(binDir, '../bench/gen_vault'), [vault, String(notes)], { env, encoding: 'utf8' });
check(generated.status === 0, `gen_vault: ${generated.stderr}`);
const indexed = spawnSync(path.join(binDir, 'index_vault'), [vault], { env, encoding: 'utf8' });
check(indexed.status === 0, `index_vault: ${indexed.stderr}`);
const queued = sql(dataDir, "SELECT COUNT(*) AS n FROM chunk_embeddings WHERE status = 'pending'")[0].n;

const desktop = driverSession(env, { program, cwd: fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-cwd-')) });
const started = Date.now();
// Lines are read as they come; each event is stamped when seen (within a few milliseconds).
const stamps = [];
const stamping = setInterval(() => {
  const n = desktop.state.events.filter((e) => e.event === 'embed://progress').length;
  while (stamps.length < n) stamps.push(Date.now());
}, 5);
await desktop.ok('vault_pick_existing', { path: vault });
await desktop.eventWhere('embed://progress', (p) => p.pending === 0, 30 * 60 * 1000);
const seconds = (Date.now() - started) / 1000;
// Events that might still come after the empty queue are counted too.
await new Promise((r) => setTimeout(r, 1000));
clearInterval(stamping);
const events = desktop.state.events.filter((e) => e.event === 'embed://progress');
await desktop.end();
let most = 0;
for (let i = 0, j = 0; i < stamps.length; i++) {
  while (stamps[i] - stamps[j] >= 1000) j++;
  most = Math.max(most, i - j + 1);
}
const last = events.at(-1).payload;
console.log(`notes ${notes}, chunks queued ${queued}`);
console.log(`queue empty after ${seconds.toFixed(1)} s`);
console.log(`events ${events.length}, ${(events.length / seconds).toFixed(2)} a second, at most ${most} in one second`);
console.log(`last event ${JSON.stringify(last)} (${last.pending === 0 ? 'the empty queue' : 'NOT the empty queue'})`);
