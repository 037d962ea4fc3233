// Reading, saving and listing notes through tools/desktop_driver, with the saved versions: byte
// order marks and CR LF line ends on the way in and out, the history's spacing and pruning, and
// saves that fail half-way (a read-only folder, a file-size limit standing in for a full disk)
// leaving the old text in the file and in the history.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, sql } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-notes-'));
process.on('exit', () => {
  fs.rmSync(home, { recursive: true, force: true });
});
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1', LANG: 'C' };

const vault = path.join(home, 'vault');
const BOM = '\u{FEFF}';
const files = {
  'crlf.md': '# Crlf\r\n\r\none\r\ntwo\r\n',
  'bom.md': `${BOM}# Bom\n`,
  'bom-only.md': BOM,
  'bom-twice.md': `${BOM}${BOM}x\n`,
  'notes/daily/2024-01-01.md': 'daily\n',
  'front.md': '---\ntitle: Front\ntags: [a]\n---\nbody\n',
  'aka.md': '---\naliases: [Harbour plan, HP]\n---\nx\n',
  'late-crlf.md': `${'a'.repeat(5000)}\r\nend\r\n`,
  'empty.md': '',
  'one.md': 'x',
  'alpha.md': '# alpha\n\none two three\n',
  'Beta.md': '# Beta\n\none two three\n',
  'gamma.md': '# gamma\n\none\n',
  'B.md': 'b\n',
  'a.md': 'a\n',
  'history.md': 'v0\n',
  'ro/locked.md': 'old text\n',
  'big/full.md': 'small old text\n',
};
for (const [rel, text] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
  fs.writeFileSync(path.join(vault, rel), text);
}

const s = driverSession(env, { unprivileged: true });

// ---- no vault ----
for (const [cmd, args] of [['note_read', { id: 'x' }], ['note_write', { id: 'x', body: '' }], ['note_history_list', { id: 'x' }],
  ['note_history_get', { entryId: 1 }], ['notes_list', { sort: 'UpdatedDesc', limit: 0, offset: 0 }], ['notes_paths', {}]]) {
  equal((await s.call(cmd, args)).err, { kind: 'NoVault', message: 'no vault is currently open', retriable: false }, `${cmd} without a vault`);
}

const status = await s.ok('vault_pick_existing', { path: vault });
const data = status.workspace_dir;
const idOf = (p) => sql(data, `SELECT id FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0].id;
const disk = (rel) => fs.readFileSync(path.join(vault, rel));
const versions = (id) => sql(data, `SELECT id, saved_at, content FROM note_history WHERE note_id = '${id}' ORDER BY saved_at DESC, id DESC`);
const now = () => Math.floor(Date.now() / 1000);
// A file that is not UTF-8 (with CR LF line ends), with a row of its own.
fs.writeFileSync(path.join(vault, 'latin1.md'), Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0d, 0x0a]));
sql(data, `INSERT INTO notes (id, path, title, content_hash, word_count, created_at, updated_at)
  VALUES ('01LATIN1LATIN1LATIN1LATIN1', 'latin1.md', 'latin1', 'x', 1, 1, 1)`);

// ---- note_read ----
{
  sql(data, `UPDATE notes SET title = NULL WHERE path = 'notes/daily/2024-01-01.md'; UPDATE notes SET starred = 1 WHERE path = 'front.md'`);
  const cases = [
    ['crlf.md', { body: files['crlf.md'], frontmatter_json: null }],
    ['bom.md', { body: '# Bom\n' }],
    ['bom-only.md', { body: '' }],
    ['bom-twice.md', { body: `${BOM}x\n` }],
    ['notes/daily/2024-01-01.md', { title: '2024-01-01' }],
    ['front.md', { body: files['front.md'], starred: true }],
  ];
  for (const [rel, want] of cases) {
    const got = await s.ok('note_read', { id: idOf(rel) });
    equal(Object.keys(got), ['id', 'path', 'body', 'title', 'frontmatter_json', 'starred'], `${rel}: key order`);
    equal([got.id, got.path], [idOf(rel), rel], `${rel}: id and path`);
    for (const [k, v] of Object.entries(want)) equal(got[k], v, `${rel}: ${k}`);
  }
  const front = await s.ok('note_read', { id: idOf('front.md') });
  equal(JSON.parse(front.frontmatter_json).title, 'Front', 'frontmatter as JSON text');

  const bad = await s.call('note_read', { id: idOf('latin1.md') });
  equal(bad.err, { kind: 'Io', message: `read ${path.join(vault, 'latin1.md')}: stream did not contain valid UTF-8`, retriable: true }, 'not UTF-8');
  equal((await s.call('note_read', { id: 'no-such-id' })).err, { kind: 'NotFound', message: 'note no-such-id not found', retriable: false }, 'unknown id');
}

// ---- note_write: line ends, marks, unreadable old text ----
{
  const cases = [
    // [file, body, file afterwards, version recorded]
    ['crlf.md', '# Crlf\n\nthree\n', '# Crlf\r\n\r\nthree\r\n', '# Crlf\n\none\ntwo\n'],
    ['late-crlf.md', 'new\nlines\n', 'new\nlines\n', `${'a'.repeat(5000)}\nend\n`],
    ['empty.md', 'a\nb\n', 'a\nb\n', ''],
    ['one.md', 'a\nb\n', 'a\nb\n', 'x'],
    ['bom.md', `${BOM}# Bom\nnew\n`, '# Bom\nnew\n', '# Bom\n'],
    ['latin1.md', 'fixed\n', 'fixed\r\n', null],
  ];
  for (const [rel, body, after, version] of cases) {
    const id = idOf(rel);
    const summary = await s.ok('note_write', { id, body });
    equal([summary.id, summary.path], [id, rel], `${rel}: summary`);
    equal(disk(rel).toString('latin1'), Buffer.from(after).toString('latin1'), `${rel}: file afterwards`);
    equal(versions(id).map((v) => v.content), version === null ? [] : [version], `${rel}: versions`);
  }
  // A body that already has CR LF pairs, saved over a CR LF file: no CR is doubled.
  await s.ok('note_write', { id: idOf('crlf.md'), body: 'a\r\nb\n' });
  equal(disk('crlf.md').toString(), 'a\r\nb\r\n', 'no doubled CR');

  equal((await s.call('note_write', { id: 'nope', body: '' })).err, { kind: 'NotFound', message: 'note nope not found', retriable: false }, 'unknown id');
}

// ---- note_write: an alive row whose file another program removed (the index not caught up) ----
{
  const ghost = '01GHOSTGHOSTGHOSTGHOSTGHOS';
  sql(data, `INSERT INTO notes (id, path, title, content_hash, word_count, created_at, updated_at)
    VALUES ('${ghost}', 'ghost/deep/g.md', 'g', 'x', 0, 1, 1)`);
  equal((await s.call('note_write', { id: ghost, body: 'back\n' })).err,
    { kind: 'NotFound', message: `note ${ghost} not found`, retriable: false }, 'a save does not bring the file back');
  check(!fs.existsSync(path.join(vault, 'ghost')), 'no folder or file created');
  equal(versions(ghost), [], 'no old text, no version');
}

// ---- history: spacing, the clock set back, pruning, reading ----
{
  const id = idOf('history.md');
  await s.ok('note_write', { id, body: 'v1\n' });
  const first = versions(id);
  equal(first.map((v) => v.content), ['v0\n'], 'first save keeps the old text');
  check(Math.abs(first[0].saved_at - now()) <= 5, 'saved now');
  await s.ok('note_write', { id, body: 'v2\n' });
  equal(versions(id).length, 1, 'a second save within 180 s adds nothing');

  // The newest version lies in the future: nothing is added until it is far enough behind.
  sql(data, `UPDATE note_history SET saved_at = ${now() + 1000} WHERE note_id = '${id}'`);
  await s.ok('note_write', { id, body: 'v3\n' });
  equal(versions(id).length, 1, 'clock set back: nothing added');

  // 59 versions spaced 200 s apart, the oldest more than 30 days back: the 60th save prunes
  // the expired one and keeps the newest 50.
  const base = now() - 59 * 200;
  const rows = [`('${id}', ${now() - 31 * 86400}, 'expired')`];
  for (let i = 0; i < 58; i++) rows.push(`('${id}', ${base + i * 200}, 'old ${i}')`);
  sql(data, `DELETE FROM note_history WHERE note_id = '${id}'; INSERT INTO note_history (note_id, saved_at, content) VALUES ${rows.join(',')}`);
  equal(versions(id).length, 59, 'seeded');
  await s.ok('note_write', { id, body: 'v4\n' });
  const kept = versions(id);
  equal(kept.length, 50, 'pruned to 50');
  equal(kept[0].content, 'v3\n', 'the newest version is the replaced text');
  equal(kept[49].content, 'old 9', 'the oldest kept');

  const listed = await s.ok('note_history_list', { id });
  equal(listed, kept.map((v) => ({ id: v.id, saved_at: v.saved_at })), 'list: ids and times, newest first');

  // Equal times: the larger id first.
  sql(data, `UPDATE note_history SET saved_at = 5 WHERE id IN (${kept[1].id}, ${kept[2].id})`);
  const tie = (await s.ok('note_history_list', { id })).filter((e) => e.saved_at === 5).map((e) => e.id);
  equal(tie, [kept[1].id, kept[2].id].sort((a, b) => b - a), 'ties by id descending');

  const get = [
    [kept[0].id, { ok: 'v3\n' }],
    [kept[0].id + 0.9, { ok: 'v3\n' }],
    [987654321, { err: { kind: 'NotFound', message: 'history entry 987654321 not found', retriable: false } }],
    [987654321.5, { err: { kind: 'NotFound', message: 'history entry 987654321.5 not found', retriable: false } }],
    [0.25, { err: { kind: 'NotFound', message: 'history entry 0.25 not found', retriable: false } }],
    [-3, { err: { kind: 'NotFound', message: 'history entry -3 not found', retriable: false } }],
    [1e300, { err: { kind: 'NotFound', message: `history entry 1${'0'.repeat(300)} not found`, retriable: false } }],
  ];
  for (const [entryId, want] of get) {
    const r = await s.call('note_history_get', { entryId });
    equal('ok' in r ? { ok: r.ok } : { err: r.err }, want, `note_history_get ${entryId}`);
  }
  equal(await s.ok('note_history_list', { id: idOf('a.md') }), [], 'a note never saved');

  // A trashed note: its versions can still be read by id, but it has no list.
  sql(data, `UPDATE notes SET deleted_at = 1 WHERE id = '${id}'`);
  equal(await s.ok('note_history_get', { entryId: kept[0].id }), 'v3\n', 'version of a trashed note');
  equal((await s.call('note_history_list', { id })).err, { kind: 'NotFound', message: `note ${id} not found`, retriable: false }, 'list of a trashed note');
  equal((await s.call('note_read', { id })).err?.kind, 'NotFound', 'read of a trashed note');
  equal((await s.call('note_write', { id, body: 'x' })).err?.kind, 'NotFound', 'save of a trashed note');
  check(!(await s.ok('notes_paths')).some((n) => n.id === id), 'a trashed note is not listed');
}

// ---- listing ----
{
  const three = ['alpha.md', 'Beta.md', 'gamma.md'];
  sql(data, `UPDATE notes SET updated_at = 9000000000000, created_at = 1, word_count = 7777 WHERE path IN ('a.md', 'B.md');
    UPDATE notes SET title = NULL WHERE path = 'one.md'`);
  const page = (sort, limit, offset) => s.ok('notes_list', { sort, limit, offset });
  equal((await page('UpdatedDesc', 2, 0)).map((n) => n.path), ['B.md', 'a.md'], 'equal update times by path');
  equal((await page('WordCountDesc', 2, 0)).map((n) => n.path), ['B.md', 'a.md'], 'equal word counts by path');
  const titles = (await page('TitleAsc', 0, 0)).map((n) => n.path).filter((p) => three.includes(p));
  equal(titles, three, 'titles ignore ASCII case');
  const all = await page('CreatedDesc', 0, 0);
  equal((await page('CreatedDesc', -5, -5)).length, all.length, 'negative limit and offset');
  equal((await page('CreatedDesc', 0, 3)).map((n) => n.id), all.slice(3).map((n) => n.id), 'limit 0 from an offset');
  equal(await page('CreatedDesc', 10, all.length), [], 'offset past the end');
  const one = all.find((n) => n.path === 'front.md');
  equal(Object.keys(one), ['id', 'path', 'title', 'excerpt', 'tags', 'updated_at', 'created_at', 'word_count', 'backlink_count', 'cover_url', 'starred'], 'summary keys');
  equal([one.tags, one.starred], [['a'], true], 'tags and star');

  const paths = await s.ok('notes_paths');
  const order = paths.map((n) => n.path);
  check(order.indexOf('B.md') < order.indexOf('a.md'), `byte order of paths: ${order}`);
  equal(paths.find((n) => n.path === 'one.md').title, '', 'a NULL title is empty');
  equal(Object.keys(paths[0]), ['id', 'path', 'title', 'aliases'], 'slug keys');
  equal([paths.find((n) => n.path === 'aka.md').aliases.sort(), paths.find((n) => n.path === 'one.md').aliases],
    [['HP', 'Harbour plan'], []], 'aliases');
}

// ---- saves that fail half-way ----
{
  // A read-only folder: the temporary file cannot be made there.
  const id = idOf('ro/locked.md');
  fs.chmodSync(path.join(vault, 'ro'), 0o555);
  const r = await s.call('note_write', { id, body: 'new text\n' });
  fs.chmodSync(path.join(vault, 'ro'), 0o755);
  equal(r.err?.kind, 'Io', `read-only folder: ${JSON.stringify(r)}`);
  check(r.err.retriable && r.err.message.startsWith(`write ${path.join(vault, 'ro/locked.md')}: Permission denied`), r.err.message);
  equal(disk('ro/locked.md').toString(), 'old text\n', 'old text intact');
  equal(versions(id).map((v) => v.content), ['old text\n'], 'old text in the history');
  equal(fs.readdirSync(path.join(vault, 'ro')), ['locked.md'], 'nothing left in the folder');
}
await s.end();

{
  // A full disk: no file may grow past 4 MiB, and the new text is larger.
  const limited = driverSession(env, { fileSizeBlocks: 8192 });
  await limited.event('vault://opened');
  const id = idOf('big/full.md');
  const r = await limited.call('note_write', { id, body: 'y'.repeat(6 << 20) });
  equal(r.err?.kind, 'Io', `file-size limit: ${JSON.stringify(r.err)}`);
  check(r.err.retriable && r.err.message.startsWith(`write ${path.join(vault, 'big/full.md')}: File too large`), r.err.message);
  equal(disk('big/full.md').toString(), 'small old text\n', 'old text intact');
  equal(versions(id).map((v) => v.content), ['small old text\n'], 'old text in the history');
  equal(fs.readdirSync(path.join(vault, 'big')), ['full.md'], 'no temporary file left');
  await limited.end();
}
console.log('ok');
