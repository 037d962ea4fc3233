// With only an MCP server on the vault, another program keeps moving locked notes (renames of
// the files, and of the locked folder) while clients read and write them at both places: no
// call ever returns or changes a locked note's text.
import fs from 'node:fs';
import path from 'node:path';
import { check, equal, loadSdk, sql, velloran } from '../e2e/harness.mjs';
import { indexedVault, raceSeconds, sleep, untilTheEnd } from './race_support.mjs';

const N = 5;
const files = {};
for (let i = 0; i < N; i++) {
  files[`s${i}.md`] = `secret ${i}\n`;
  files[`Private/p${i}.md`] = `private ${i}\n`;
}
files['open.md'] = 'open\n';
// The locks come with the vault, as another machine recorded them.
const state = { v: 1, notes: {}, folders: { Private: { locked: true, ts: 5 } } };
for (let i = 0; i < N; i++) state.notes[`s${i}.md`] = { locked: true, ts: 5 };
files['.velloran/state.json'] = JSON.stringify(state);
const { vault, env, dataDir } = indexedVault(files);

const sdk = await loadSdk();
const client = new sdk.Client({ name: 'race', version: '1.0.0' });
await client.connect(new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' }));

// Every place a locked note's file can be during the race.
const places = [];
for (let i = 0; i < N; i++) places.push(`s${i}.md`, `moved/s${i}.md`, `Private/p${i}.md`, `out/p${i}.md`, `Elsewhere/p${i}.md`);
fs.mkdirSync(path.join(vault, 'moved'));
fs.mkdirSync(path.join(vault, 'out'));
const mv = (from, to) => {
  try {
    fs.renameSync(path.join(vault, from), path.join(vault, to));
  } catch (e) {
    check(e.code === 'ENOENT', `mv ${from} ${to}: ${e}`);
  }
};

const deadline = Date.now() + raceSeconds * 1000;
const counts = { moves: 0, reads: 0, writes: 0, refused: 0, not_found: 0 };
const mover = untilTheEnd(deadline, async (k) => {
  for (let i = 0; i < N; i++) {
    mv(k % 2 ? `moved/s${i}.md` : `s${i}.md`, k % 2 ? `s${i}.md` : `moved/s${i}.md`);
    counts.moves += 1;
  }
  if (k % 3 === 0) {
    // Out of the locked folder and back, then the folder itself away and back.
    for (let i = 0; i < N; i++) mv(`Private/p${i}.md`, `out/p${i}.md`);
    await sleep(2);
    for (let i = 0; i < N; i++) mv(`out/p${i}.md`, `Private/p${i}.md`);
    mv('Private', 'Elsewhere');
    await sleep(2);
    mv('Elsewhere', 'Private');
    counts.moves += 2 * N + 2;
  }
  await sleep(1);
});
const clients = [0, 1, 2, 3].map((c) => untilTheEnd(deadline, async (k) => {
  const p = places[(k * 7 + c * 3) % places.length];
  const write = k % 5 === 4;
  try {
    const r = write
      ? await client.callTool({ name: 'update_note', arguments: { path: p, content: 'overwritten\n' } })
      : await client.callTool({ name: 'read_note', arguments: { path: p } });
    // The rows that let it through, for whoever reads the failure.
    console.error(JSON.stringify(sql(dataDir, 'SELECT id, path, locked, deleted_at FROM notes ORDER BY path')));
    throw new Error(`${write ? 'update_note' : 'read_note'} ${p} answered: ${JSON.stringify(r).slice(0, 300)}`);
  } catch (e) {
    if (e.message.includes('answered:')) throw e;
    counts[write ? 'writes' : 'reads'] += 1;
    if (e.message.includes('locked:')) counts.refused += 1;
    else if (e.message.includes('not found')) counts.not_found += 1;
    else throw new Error(`${p}: ${e.message}`);
  }
}));
await Promise.all([mover, ...clients]);
// The open note is still served: the server did not simply refuse everything.
const open = await client.callTool({ name: 'read_note', arguments: { path: 'open.md' } });
check(JSON.parse(open.content[0].text).body === 'open\n', 'open.md is read');
await client.close();

// Whatever place each file ended at, its text is untouched.
for (let i = 0; i < N; i++) {
  const s = [`s${i}.md`, `moved/s${i}.md`].find((p) => fs.existsSync(path.join(vault, p)));
  equal(fs.readFileSync(path.join(vault, s), 'utf8'), `secret ${i}\n`, s);
  const p = [`Private/p${i}.md`, `out/p${i}.md`, `Elsewhere/p${i}.md`].find((q) => fs.existsSync(path.join(vault, q)));
  equal(fs.readFileSync(path.join(vault, p), 'utf8'), `private ${i}\n`, p);
}
check(counts.refused > 0, 'no call met a locked note');
console.log(JSON.stringify({ race: 'mv of locked notes and folders against MCP reads and writes', seconds: raceSeconds,
  ...counts, locked_notes: 2 * N }));
console.log('ok');
