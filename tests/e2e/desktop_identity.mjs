// Notes keep who they are through tools/desktop_driver with the real watcher: a note that other
// programs remove and write again (rm and a new file, a git checkout of an older commit and back)
// comes back with its id, star, lock, history and backlinks; the trash lists how each entry can
// come back; an outside delete right after the program's own save still reaches the index and
// the next save does not bring the file back; a folder rename right after a save leaves one row
// per file; a folder moved out of the vault takes its notes out of the index.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, fail, sql } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-identity-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1', LANG: 'C' };
const vault = path.join(home, 'vault');
const write = (rel, text) => {
  fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
  fs.writeFileSync(path.join(vault, rel), text);
};
const sh = (command) => execFileSync('sh', ['-c', command], { cwd: vault, env: { ...env,
  GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.invalid', GIT_COMMITTER_NAME: 't',
  GIT_COMMITTER_EMAIL: 't@example.invalid', GIT_CONFIG_NOSYSTEM: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });

write('a.md', 'A links [[b]] and [[gone]]\n');
write('b.md', 'B, first text\n');
write('gone.md', 'Gone\n');
write('proj/p1.md', 'P1\n');
write('proj/p2.md', 'P2\n');
sh('git init -q -b main . && git add -A && git commit -qm one && git rm -q b.md && git commit -qm two');

const s = driverSession(env);
await s.event('vault://onboarding');
const data = (await s.ok('vault_pick_existing', { path: vault })).workspace_dir;
const changedEvents = () => s.state.events.filter((e) => e.event === 'vault://changed').length;
const row = (p) => sql(data, `SELECT id, starred, locked FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0];
const target = (text) => sql(data, `SELECT l.target_id AS t FROM links l JOIN notes n ON n.id = l.source_id
  WHERE n.path = 'a.md' AND n.deleted_at IS NULL AND l.target_text = '${text}'`)[0]?.t;

// Runs the change and waits until `until` holds (the watcher applied it).
async function outside(what, change, until) {
  const before = changedEvents();
  change();
  const deadline = Date.now() + 20000;
  while (changedEvents() === before || !until()) {
    if (Date.now() > deadline) fail(`${what}: not applied\n${s.state.stderr}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// ---- rm, then a new file at the path; a checkout of an older commit and back ----
await outside('checkout main~1 brings b.md', () => sh('git checkout -q HEAD~1'), () => row('b.md'));
const b = row('b.md');
await s.ok('note_set_starred', { id: b.id, value: true });
await s.ok('note_set_locked', { id: b.id, value: true });
await s.ok('note_write', { id: b.id, body: 'B, saved by the program\n' });  // a history version
equal(target('b'), b.id, 'the link resolves');
for (const [what, away, back] of [
  ['rm and write again', () => fs.rmSync(path.join(vault, 'b.md')), () => write('b.md', 'B, written again\n')],
  ['git checkout and back', () => sh('git stash -q && git checkout -q main'), () => sh('git checkout -q HEAD~1')],
]) {
  await outside(`${what}: away`, away, () => !row('b.md'));
  await outside(`${what}: back`, back, () => row('b.md'));
  equal(row('b.md'), { id: b.id, starred: 1, locked: 1 }, `${what}: the same note with its star and lock`);
  equal(target('b'), b.id, `${what}: A's link resolves to B`);
  equal((await s.ok('note_backlinks', { id: b.id })).map((n) => n.path), ['a.md'], `${what}: B's backlinks`);
  equal((await s.ok('note_history_list', { id: b.id })).length, 1, `${what}: B's history`);
  equal((await s.ok('vault_locks')).note_ids, [b.id], `${what}: B is locked`);
  equal(await s.ok('notes_trash'), [], `${what}: no trash entry that nobody deleted`);
}

// ---- the trash says how each entry can come back ----
await s.ok('note_write', { id: row('gone.md').id, body: 'Gone, saved once\n' });
const gone = row('gone.md').id;
const p1 = row('proj/p1.md').id;
await outside('two notes removed outside', () => {
  fs.rmSync(path.join(vault, 'gone.md'));
  fs.rmSync(path.join(vault, 'proj/p1.md'));
}, () => !row('gone.md') && !row('proj/p1.md'));
await s.ok('note_delete', { id: row('proj/p2.md').id });
const restore = Object.fromEntries((await s.ok('notes_trash')).map((e) => [e.path, e.restore]).sort());
equal(restore, { 'gone.md': 'FromHistory', 'proj/p1.md': 'Unrestorable', 'proj/p2.md': 'FromTrash' }, 'restore kinds');
await s.ok('note_restore', { id: gone });
equal(fs.readFileSync(path.join(vault, 'gone.md'), 'utf8'), 'Gone\n', 'the last saved version written back');
equal(row('gone.md').id, gone, 'restored under its id');
equal(target('gone'), gone, "A's link follows it");
equal((await s.call('note_restore', { id: p1 })).err?.message, 'trashed file is missing', 'nothing to restore from');
await s.ok('note_purge', { id: p1 });

// ---- an outside delete right after the program's own save ----
const saved = row('a.md').id;
await s.ok('note_write', { id: saved, body: 'A links [[b]] and [[gone]], edited\n' });
await outside('rm right after a save', () => fs.rmSync(path.join(vault, 'a.md')), () => !row('a.md'));
equal((await s.call('note_write', { id: saved, body: 'typed on\n' })).err?.kind, 'NotFound', 'the next save');
check(!fs.existsSync(path.join(vault, 'a.md')), 'the save did not re-create the file');

// ---- a folder rename right after a save in it ----
write('big/n1.md', 'N1\n');
write('big/n2.md', 'N2\n');
await s.ok('notes_scan');
const n1 = row('big/n1.md').id;
await s.ok('note_write', { id: n1, body: 'N1 saved\n' });
await s.ok('folder_rename', { oldPath: 'big', newPath: 'moved' });
await new Promise((r) => setTimeout(r, 2600));  // past the watcher's batch and the own-write window
equal(sql(data, "SELECT path FROM notes WHERE deleted_at IS NULL AND path LIKE '%/n_.md' ORDER BY path").map((r) => r.path),
  ['moved/n1.md', 'moved/n2.md'], 'one row per file');
equal(row('moved/n1.md').id, n1, 'the saved note kept its id');
check(!/UNIQUE|reindex_paths failed/.test(s.state.stderr), `no failing batch: ${s.state.stderr}`);

// ---- a folder moved out of the vault ----
await outside('folder moved out', () => fs.renameSync(path.join(vault, 'moved'), path.join(home, 'moved')),
  () => !row('moved/n1.md') && !row('moved/n2.md'));

await s.end();
