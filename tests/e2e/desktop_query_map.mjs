// query_notes and vector_map through tools/desktop_driver: the query line parsed before the vault
// is looked at, filters over titles and paths only, stable sorts and limits; the vector map of
// notes with stored vectors, more than one SQL statement's worth of ids at once.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, sql } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-query-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1', LANG: 'C' };
const vault = path.join(home, 'vault');
const write = (rel, text) => {
  fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
  fs.writeFileSync(path.join(vault, rel), text);
};
write('q/Apple pie.md', '# Apple pie\n\ncrust\n');
write('q/apples/list.md', '# List\n\nfruit\n');
write('q/banana.md', '# Banana\n\nthe word apple only in the body\n');
write('q/cherry.md', '# Cherry\n\nred\n');
write('q/trashed apple.md', '# Trashed apple\n');
write('q/locked apple.md', '# Locked apple\n');
const MAP_NOTES = 1000;
for (let i = 0; i < MAP_NOTES; i++) write(`map/n${String(i).padStart(4, '0')}.md`, `# Map ${i}\n\nbody ${i}\n`);

const s = driverSession(env);
const noVault = { kind: 'NoVault', message: 'no vault is currently open', retriable: false };

// ---- before a vault is open ----
const syntax = [
  ['limit:x', "limit は数値: 'x'"],
  ['sort:size', "sort は created/updated/title/words/links のいずれか: 'size'"],
  ['created>2024-13-01', "日付は YYYY-MM-DD 形式: '2024-13-01'"],
  ['words>many', "words の値は数値: 'many'"],
];
for (const [query, message] of syntax) {
  equal((await s.call('query_notes', { query })).err, { kind: 'QuerySyntax', message, retriable: false }, `syntax error of ${query} without a vault`);
}
equal((await s.call('query_notes', { query: 'tag:x' })).err, noVault, 'a good query needs a vault');
equal((await s.call('vector_map', { noteIds: [] })).err, noVault, 'vector_map needs a vault');

const status = await s.ok('vault_pick_existing', { path: vault });
const data = status.workspace_dir;
const rows = sql(data, "SELECT id, path FROM notes WHERE deleted_at IS NULL");
const idOf = Object.fromEntries(rows.map((r) => [r.path, r.id]));
const titleOf = Object.fromEntries(sql(data, 'SELECT id, title FROM notes').map((r) => [r.id, r.title]));

// ---- query_notes ----
{
  sql(data, `UPDATE notes SET deleted_at = 1 WHERE path = 'q/trashed apple.md';
    UPDATE notes SET locked = 1 WHERE path = 'q/locked apple.md';
    UPDATE notes SET updated_at = 5000, created_at = 7 WHERE path IN ('q/banana.md', 'q/cherry.md', 'q/Apple pie.md');
    UPDATE notes SET updated_at = 9000, created_at = 7 WHERE path = 'q/apples/list.md'`);
  const paths = async (query) => (await s.ok('query_notes', { query })).map((n) => n.path);
  const alive = sql(data, 'SELECT path FROM notes WHERE deleted_at IS NULL ORDER BY updated_at DESC, path ASC').map((r) => r.path);
  equal(await paths(''), alive, 'the empty query: every alive note, updated first, ties by path');
  const cases = [
    ['folder:q', ['q/locked apple.md', 'q/apples/list.md', 'q/Apple pie.md', 'q/banana.md', 'q/cherry.md']],
    ['APPLE', ['q/locked apple.md', 'q/apples/list.md', 'q/Apple pie.md']],
    ['folder:q limit:0', []],
    ['folder:q apple limit:2', ['q/locked apple.md', 'q/apples/list.md']],
  ];
  for (const [query, want] of cases) {
    equal(await paths(query), want, `query ${query}`);
  }
  // Equal creation times keep the order of the empty query.
  const byCreated = await paths('folder:q sort:created');
  equal(byCreated.slice(0, 4), ['q/apples/list.md', 'q/Apple pie.md', 'q/banana.md', 'q/cherry.md'], 'stable sort on created');
  const one = (await s.ok('query_notes', { query: 'title:cherry' }))[0];
  equal(Object.keys(one), ['id', 'path', 'title', 'excerpt', 'tags', 'updated_at', 'created_at', 'word_count', 'backlink_count', 'cover_url', 'starred'], 'summary keys');
  equal([one.id, one.updated_at], [idOf['q/cherry.md'], 5000], 'summary values');
}

// ---- vector_map ----
{
  equal(await s.ok('vector_map', { noteIds: [] }), { points: [], edges: [] }, 'no ids');
  equal(await s.ok('vector_map', { noteIds: [idOf['q/cherry.md'], 'nope'] }), { points: [], edges: [] }, 'no stored vectors');

  // Two groups of notes with stored 8-dimensional vectors, one group near each of two axes.
  const hashes = sql(data, "SELECT c.content_hash AS h, n.path AS p FROM chunks c JOIN notes n ON n.id = c.note_id WHERE n.path LIKE 'map/%' AND c.deleted_at IS NULL");
  const vec = (i) => {
    const b = Buffer.alloc(32);
    const group = i % 2;
    for (let d = 0; d < 8; d++) b.writeFloatLE((d === group ? 1 : 0) + 0.01 * Math.sin(i * (d + 1)), d * 4);
    return b.toString('hex');
  };
  const updates = hashes.map(({ h, p }) => {
    const i = Number(p.slice(5, 9));
    return `UPDATE chunk_embeddings SET status = 'active', dim = 8, vec = X'${vec(i)}', updated_at = ${1000 + i} WHERE content_hash = '${h}';`;
  });
  const script = path.join(home, 'vectors.sql');
  fs.writeFileSync(script, `BEGIN;\n${updates.join('\n')}\nCOMMIT;\n`);
  sql(data, `.read ${script}`);

  const one = idOf['map/n0007.md'];
  equal(await s.ok('vector_map', { noteIds: [one, one, 'nope'] }),
    { points: [{ note_id: one, title: titleOf[one], path: 'map/n0007.md', x: 0, y: 0, cluster: 0 }], edges: [] }, 'one note, asked twice');

  const ids = Object.entries(idOf).filter(([p]) => p.startsWith('map/')).map(([, id]) => id);
  const map = await s.ok('vector_map', { noteIds: [...ids, idOf['q/cherry.md']] });
  equal(map.points.length, MAP_NOTES, 'every note with vectors, more ids than one statement binds');
  equal(new Set(map.points.map((p) => p.note_id)).size, MAP_NOTES, 'each once');
  const byId = Object.fromEntries(Object.entries(idOf).map(([p, id]) => [id, p]));
  for (const p of map.points) {
    check(byId[p.note_id] === p.path && p.title === titleOf[p.note_id], `point ${JSON.stringify(p)}`);
    check(Number.isFinite(p.x) && Number.isFinite(p.y), 'finite position');
  }
  check(map.edges.length > 0 && map.edges.every((e) => e.a < MAP_NOTES && e.b < MAP_NOTES && e.a !== e.b), 'edges index the points');
  // The two groups get different clusters.
  const clusterOf = (group) => new Set(map.points.filter((p) => Number(p.path.slice(5, 9)) % 2 === group).map((p) => p.cluster));
  const [even, odd] = [clusterOf(0), clusterOf(1)];
  check([...even].every((c) => !odd.has(c)), `groups share a cluster: ${[...even]} / ${[...odd]}`);
  equal(Object.keys(map.points[0]), ['note_id', 'title', 'path', 'x', 'y', 'cluster'], 'point keys');

  // The layout is kept for the vectors it came from: asked again, the map is the same to the
  // last edge (a new layout would place the points and order the edges afresh); one changed
  // vector gives a new layout.
  const again = await s.ok('vector_map', { noteIds: [...ids, idOf['q/cherry.md']] });
  equal(again, map, 'the same vectors again: the kept layout');
  const moved = hashes.find(({ p }) => p === 'map/n0003.md').h;
  sql(data, `UPDATE chunk_embeddings SET vec = X'${vec(4)}', updated_at = 5000 WHERE content_hash = '${moved}';`);
  const changed = await s.ok('vector_map', { noteIds: [...ids, idOf['q/cherry.md']] });
  check(JSON.stringify(changed.points) !== JSON.stringify(map.points), 'a changed vector: a new layout');
}
await s.end();
console.log('ok');
