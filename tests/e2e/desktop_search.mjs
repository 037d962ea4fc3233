// The desktop program with the tiny embedding model beside it: the embed worker drains the queue
// of a freshly opened vault ("embed://progress" reaches pending 0), then search_notes answers by
// keywords, by vectors alone, by both within a filter, and lists notes for a query without words.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, makeVault, programBeside, sql, tinyModel } from './harness.mjs';

const files = tinyModel();
const { root, vault, dataDir, env } = makeVault();
const { program } = programBeside(path.join(root, 'bin'), 'desktop_driver', files);
for (let i = 0; i < 24; i++) {
  const tags = i % 3 === 0 ? 'tags: [garden]\n' : '';
  fs.writeFileSync(path.join(vault, `n${String(i).padStart(2, '0')}.md`),
    `---\n${tags}---\n# Note ${i}\n\nPlain words number ${i}. ${i % 2 ? 'lantern' : 'harbor'} by the water.\n\n## More\n\nSecond part of note ${i}.\n`);
}

// A working folder without model candidates of its own: the model is found beside the program.
const desktop = driverSession(env, { program, cwd: fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-cwd-')) });
await desktop.ok('vault_pick_existing', { path: vault });
const done = await desktop.eventWhere('embed://progress', (p) => p.pending === 0 && p.active > 0);
equal(await desktop.ok('embed_status'), { ...done, model_loaded: true }, 'embed_status after the queue drained');
equal(sql(dataDir, "SELECT COUNT(*) AS n FROM chunk_embeddings WHERE status <> 'active'")[0].n, 0, 'rows not active');
const progress = desktop.state.events.filter((e) => e.event === 'embed://progress').map((e) => JSON.stringify(e.payload));
for (let i = 1; i < progress.length; i++) check(progress[i] !== progress[i - 1], `progress sent twice alike: ${progress}`);
check(desktop.state.stderr.includes('embed engine: model loaded'), `no load logged: ${desktop.state.stderr}`);

const search = async (query, limit) => desktop.ok('search_notes', limit === undefined ? { query } : { query, limit });
const keys = ['note_id', 'note_path', 'title', 'snippet', 'score', 'updated_at'];

// Keywords alone (no vector is that similar): the notes holding the word, each scoring
// 1 / (60 + position), with keys in the record's order.
await desktop.ok('set_semantic_threshold', { value: 1 });
const keyword = await search('lantern');
check(keyword.length === 12, `lantern hits: ${keyword.map((r) => r.note_path)}`);
keyword.forEach((r, i) => check(Math.abs(r.score - 1 / (61 + i)) < 1e-6, `keyword score ${i}: ${r.score}`));
for (const r of keyword) {
  equal(Object.keys(r), keys, 'result keys');
  check(r.snippet.length > 0, `empty snippet: ${JSON.stringify(r)}`);
}

// Vectors alone: free text no note holds, with every similarity let through.
await desktop.ok('set_semantic_threshold', { value: 0 });
const semantic = await search('zzqx wwvy');
check(semantic.length > 0, 'no semantic result');
semantic.forEach((r, i) => check(Math.abs(r.score - 1 / (61 + i)) < 1e-6, `semantic score ${i}: ${r.score}`));

// Both, within a filter: only tagged notes, the keyword hits among them first.
const hybrid = await search('tag:garden lantern');
const garden = new Set(sql(dataDir, "SELECT n.path FROM notes n JOIN tags t ON t.note_id = n.id WHERE t.tag = 'garden'").map((r) => r.path));
check(hybrid.length > 0 && hybrid.every((r) => garden.has(r.note_path)), `outside the filter: ${hybrid.map((r) => r.note_path)}`);
const lanternGarden = hybrid.filter((r) => Number(r.note_path.slice(1, 3)) % 2 === 1);
check(lanternGarden.length === 4, `tagged lantern notes: ${hybrid.map((r) => r.note_path)}`);
check(hybrid[0].score > 1 / 61, `the first hit is in both lists: ${JSON.stringify(hybrid[0])}`);
equal((await search('tag:garden lantern', 2)).length, 2, 'limit 2');

// Listing: a query without words lists the matching notes, score 0, the excerpt as snippet.
const listed = await search('tag:garden sort:title limit:3');
equal(listed.map((r) => r.title), ['n00', 'n03', 'n06'], 'listing by title (the file names)');
for (const r of listed) equal(r.score, 0, 'listing score');
equal(listed[0].snippet, sql(dataDir, `SELECT excerpt FROM notes WHERE path = '${listed[0].note_path}'`)[0].excerpt, 'listing snippet');

equal((await desktop.call('search_notes', { query: 'created>2024-13-45' })).err.kind, 'QuerySyntax', 'bad date');
await desktop.end();
console.log('ok');
