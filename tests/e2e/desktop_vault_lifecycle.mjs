// The vault lifecycle through tools/desktop_driver, one request at a time: create (welcome note
// in both languages), close, pick again, status, scan, reset (history, stars and locks survive,
// also a reset whose scan fails on an unreadable folder), the recent list, the folder list with
// Obsidian filters, the semantic threshold and the embedding status without a vault.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, sql } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-lifecycle-'));
process.on('exit', () => {
  fs.chmodSync(home, 0o700);
  fs.rmSync(home, { recursive: true, force: true });
});
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1', LANG: 'C' };

const s = driverSession(env, { unprivileged: true });

// Start-up with no recent list: onboarding.
equal(await s.event('vault://onboarding'), null, 'first start');

// ---- create, close, pick ----
const en = path.join(home, 'Documents', 'Velloran');
const ja = path.join(home, 'Documents', 'Velloran-ja');
const created = await s.ok('vault_create_new', { path: en });
equal(created.note_count, 1, 'a new vault holds its welcome note');
equal(created.vault_path, en, 'vault path');
const enWelcome = fs.readFileSync(path.join(en, 'Welcome.md'), 'utf8');
check(enWelcome.startsWith('---\ntitle: Welcome\n') && Buffer.byteLength(enWelcome) === 969, 'English welcome note');
await s.ok('vault_create_new', { path: ja, locale: 'ja-JP' });
const jaWelcome = fs.readFileSync(path.join(ja, 'Welcome.md'), 'utf8');
check(jaWelcome.startsWith('---\ntitle: ようこそ\n') && Buffer.byteLength(jaWelcome) === 1391, 'Japanese welcome note');
const notEmpty = await s.call('vault_create_new', { path: ja });
equal(notEmpty.err, { kind: 'VaultNotEmpty', message: `vault folder is not empty and not a Velloran vault: ${JSON.stringify(ja)} (has_obsidian=false)`,
  retriable: false }, 'a vault is not new');

equal(await s.ok('vault_close'), null, 'close');
equal(await s.ok('vault_status'), null, 'status without a vault');
const recentFile = path.join(home, 'data', 'Velloran', 'recent.json');
equal(JSON.parse(fs.readFileSync(recentFile, 'utf8')), { recent: [ja, en], last: null }, 'close forgets the last vault');
equal(await s.ok('embed_status'), { pending: 0, active: 0, model_loaded: false }, 'embedding status without a vault');
equal((await s.call('semantic_threshold')).raw.includes('"ok":0.35}'), true, 'default threshold without a vault');
equal((await s.call('set_semantic_threshold', { value: 0.5 })).err.kind, 'NoVault', 'threshold needs a vault');

fs.mkdirSync(path.join(en, 'projects'));
fs.writeFileSync(path.join(en, 'projects', 'plan.md'), '# Plan\n\nSee [[Welcome]].\n');
const picked = await s.ok('vault_pick_existing', { path: en });
equal(picked, { ...created, note_count: 1 }, 'pick: the index already holds the welcome note');
equal(await s.event('vault://changed'), { inserted: [], updated: [], deleted: [], renamed: [] },
  'maintenance of an indexed vault ends with the event');
equal((await s.ok('vault_status')).note_count, 2, 'maintenance found the new note');
equal(await s.ok('vault_recent'), [{ path: en }, { path: ja }], 'recent list, newest first');

// ---- scan ----
fs.writeFileSync(path.join(en, 'projects', 'b.md'), 'B\n');
fs.writeFileSync(path.join(en, 'projects', 'plan.md'), '# Plan\n\nchanged\n');
equal(await s.ok('notes_scan'), { inserted: 1, updated: 1, unchanged: 1, deleted: 0, note_count: 3 }, 'scan');

// ---- reset ----
const data = picked.workspace_dir;
const idOf = (p) => sql(data, `SELECT id FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0].id;
const planId = idOf('projects/plan.md');
sql(data, `UPDATE notes SET starred = 1, locked = 1 WHERE id = '${planId}';
  INSERT INTO note_history (note_id, saved_at, content) VALUES ('${planId}', 1, 'v1'), ('${planId}', 2, 'v2');`);
const historyOf = (id) => sql(data, `SELECT content FROM note_history WHERE note_id = '${id}' ORDER BY saved_at`).map((r) => r.content);

const locked = path.join(en, 'locked-out');
fs.mkdirSync(locked);
fs.writeFileSync(path.join(locked, 'x.md'), 'x\n');
// A vault folder that cannot be listed fails the scan; the reset keeps what it carries.
fs.chmodSync(en, 0);
for (let attempt = 0; attempt < 2; attempt++) {
  const failed = await s.call('vault_reset_index');
  equal(failed.err?.kind, 'InvalidVault', `a reset whose scan fails (${JSON.stringify(failed)})`);
}
fs.chmodSync(en, 0o755);
equal(sql(data, 'SELECT COUNT(*) AS n FROM note_history')[0].n, 2, 'the failed resets kept the history');
// One folder below it that cannot be listed fails nothing: what can be read is indexed.
fs.chmodSync(locked, 0);
const reset = await s.ok('vault_reset_index');
fs.chmodSync(locked, 0o755);
equal(reset, { inserted: 3, updated: 0, unchanged: 0, deleted: 0, note_count: 3 }, 'reset past an unreadable folder');
equal((await s.ok('notes_scan')).inserted, 1, 'its note once it can be read');
const newPlanId = idOf('projects/plan.md');
check(newPlanId !== planId, 'the reset gives new ids');
equal(historyOf(newPlanId), ['v1', 'v2'], 'history follows the note to its new id');
equal(sql(data, `SELECT starred, locked FROM notes WHERE id = '${newPlanId}'`), [{ starred: 1, locked: 1 }], 'star and lock survive');
equal(sql(data, "SELECT COUNT(*) AS n FROM app_meta WHERE key = 'reset_index_carry'")[0].n, 0, 'nothing left over');

// ---- threshold ----
for (const [value, text] of [[0.6, '0.6'], [1.7, '1.0'], [-0.2, '0.0'], [1 / 3, '0.33333334']]) {
  const set = await s.call('set_semantic_threshold', { value });
  check(set.raw.endsWith(`"ok":${text}}`), `set ${value}: ${set.raw}`);
  const got = await s.call('semantic_threshold');
  check(got.raw.endsWith(`"ok":${text}}`), `get after ${value}: ${got.raw}`);
}
equal(sql(data, "SELECT value FROM app_meta WHERE key = 'semantic_threshold'"), [{ value: '0.33333334' }], 'stored text');

// ---- folders of an Obsidian vault ----
const obs = path.join(home, 'obsidian');
for (const f of ['Archive/a.md', 'Archive/2023/b.md', 'Archived/c.md', 'Daily Notes/d.md', 'notes/e.md', 'assets/img/p.png', 'empty/']) {
  const p = path.join(obs, f);
  if (f.endsWith('/')) fs.mkdirSync(p, { recursive: true });
  else {
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, 'x\n');
  }
}
fs.mkdirSync(path.join(obs, 'att'));
fs.writeFileSync(path.join(obs, 'att', 'n.md'), 'x\n');
fs.mkdirSync(path.join(obs, '.obsidian'));
fs.writeFileSync(path.join(obs, '.obsidian', 'app.json'), JSON.stringify({
  attachmentFolderPath: '/att/', userIgnoreFilters: ['Archive', '/^Daily/', '/[/'], newLinkFormat: 'absolute', useMarkdownLinks: false,
}));
const obsStatus = await s.ok('vault_pick_existing', { path: obs });
equal([obsStatus.has_obsidian, obsStatus.obsidian_import, obsStatus.obsidian_import_offer], [true, null, true], 'Obsidian vault');
equal(await s.ok('vault_folders'), ['Archived', 'empty', 'notes'], 'folders without ignored, attachment and image folders');
equal(await s.ok('vault_obsidian_config'), { attachment_folder_kind: 'fixed', attachment_folder_path: 'att',
  user_ignore_filters: ['Archive', '/^Daily/', '/[/'], new_link_format: 'absolute', use_markdown_links: false }, 'Obsidian config');
equal(await s.ok('vault_image_basenames'), { 'p.png': 'assets/img/p.png' }, 'image names');

equal(await s.ok('vault_close'), null, 'close');
equal(await s.ok('embed_status'), { pending: 0, active: 0, model_loaded: false }, 'embedding status after close');
await s.end();

// ---- the next start reopens the last vault ----
{
  const again = driverSession(env, { unprivileged: true });
  equal(await again.ok('vault_pick_existing', { path: en }) !== null, true, 'pick');
  await again.end();
  const third = driverSession(env, { unprivileged: true });
  const opened = await third.event('vault://opened');
  equal(opened, { vault_path: en, workspace_dir: data, has_obsidian: false }, 'auto-open');
  equal(third.state.events.filter((e) => e.event === 'vault://onboarding').length, 0, 'no onboarding');
  equal((await third.ok('vault_status')).vault_path, en, 'status after auto-open');
  await third.end();
}
console.log('ok');
