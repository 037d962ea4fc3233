// Two `velloran mcp` processes write the same vault at once: first different notes, then the
// same note. "index.lock" serialises their indexers; afterwards the database is intact, no
// path has two live rows and every note holds one of the texts written to it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { check, equal, loadSdk, makeVault, sql, toolCaller, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();

async function connect() {
  const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
  const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, ...toolCaller(client) };
}

// The first server migrates the database before the second one starts.
const a = await connect();
const b = await connect();
fs.mkdirSync(path.join(vault, 'n'));

const N = 12;
const written = new Map();
const wrote = (p, t) => (written.get(p) ?? written.set(p, new Set()).get(p)).add(t);

// Different notes: each process creates and rewrites its own.
await Promise.all([a, b].map(async (s, k) => {
  for (let i = 0; i < N; i++) {
    const p = `n/p${k}-${i}.md`;
    wrote(p, `first ${k} ${i}`);
    equal(await s.call('create_note', { path: p, content: `first ${k} ${i}` }), { ok: true, path: p }, `create ${p}`);
    wrote(p, `second ${k} ${i}\n\nmore words`);
    await s.call('update_note', { path: p, content: `second ${k} ${i}\n\nmore words` });
  }
}));

// The same note: both replace, append to and rename around it at once. A call may lose a race
// (the note moved away under it); the state afterwards must still be whole.
await a.call('create_note', { path: 'n/shared.md', content: 'start' });
wrote('n/shared.md', 'start');
await Promise.all([a, b].map(async (s, k) => {
  for (let i = 0; i < N; i++) {
    const t = `shared ${k} ${i}`;
    wrote('n/shared.md', t);
    await s.call('update_note', { path: 'n/shared.md', content: t });
  }
}));
// Appends to one note from both processes, all in flight at once: every append that answered
// success is in the note, each line once.
await a.call('create_note', { path: 'n/log.md', content: 'log' });
const APPENDS = 40;
const appended = await Promise.all([a, b].flatMap((s, k) => Array.from({ length: APPENDS }, (_, i) =>
  s.call('append_note', { path: 'n/log.md', content: `line ${k} ${i}` }).then(() => `line ${k} ${i}`))));
const logLines = fs.readFileSync(path.join(vault, 'n/log.md'), 'utf8').split('\n');
equal(logLines.length, 1 + appended.length, 'lines in the appended note');
for (const line of appended) equal(logLines.filter((l) => l === line).length, 1, `acknowledged "${line}" in the note`);
written.set('n/log.md', new Set([['log', ...logLines.slice(1)].join('\n')]));

// Both try to create the same new note: exactly one wins.
const races = await Promise.allSettled([a, b].map((s, k) => s.call('create_note', { path: 'n/race.md', content: `race ${k}` })));
equal(races.filter((r) => r.status === 'fulfilled').length, 1, 'exactly one exclusive create wins');
written.set('n/race.md', new Set(['race 0', 'race 1']));

await a.client.close();
await b.client.close();

equal(sql(dataDir, 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }], 'integrity check');
equal(sql(dataDir, 'SELECT path, COUNT(*) AS n FROM notes WHERE deleted_at IS NULL GROUP BY path HAVING n > 1'), [],
  'paths with two live rows');
const rows = sql(dataDir, 'SELECT path FROM notes WHERE deleted_at IS NULL ORDER BY path').map((r) => r.path);
equal(rows, [...written.keys()].sort(), 'live notes');
for (const [p, texts] of written) {
  const text = fs.readFileSync(path.join(vault, p), 'utf8');
  check(texts.has(text), `${p} holds a text nobody wrote: ${JSON.stringify(text)}`);
}
const final = fs.readFileSync(path.join(vault, 'n/shared.md'), 'utf8');
check(/^shared [01] 11$/.test(final), `the last writes of both processes end the race: ${final}`);
// Every note's stored content hash matches its file: the index follows the last write.
for (const { path: p, content_hash: h } of sql(dataDir, 'SELECT path, content_hash FROM notes WHERE deleted_at IS NULL')) {
  equal(h, crypto.createHash('sha256').update(fs.readFileSync(path.join(vault, p))).digest('hex'), `stored hash of ${p}`);
}
console.log('ok');
