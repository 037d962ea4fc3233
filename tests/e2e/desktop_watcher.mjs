// The folder watcher with real inotify through tools/desktop_driver: other programs change an
// open vault (mv, sed -i, rm -r, mkdir -p then a note at once, git checkout of another branch,
// an editor's save through a temporary file) and after each the index holds exactly the notes on
// disk with their content hashes, and a renamed or rewritten note keeps its id and its star.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, fail, notesOnDisk as diskNotes, sql } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-watcher-'));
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

// A git repository whose branch "other" changes one note, adds one and deletes one.
write('notes/a.md', '# A\n\nfirst note\n');
write('notes/c.md', '# C\n\nold words\n');
write('keep.md', 'kept\n');
write('git/changed.md', 'main version\n');
write('git/deleted.md', 'only on main\n');
sh('git init -q -b main . && git add -A && git commit -qm main && git checkout -qb other'
  + ' && printf "other version\\n" > git/changed.md && printf "only on other\\n" > git/added.md'
  + ' && git rm -q git/deleted.md && git add -A && git commit -qm other && git checkout -q main');

const s = driverSession(env);
await s.event('vault://onboarding');
const opened = await s.ok('vault_pick_existing', { path: vault });
const data = opened.workspace_dir;

const notesOnDisk = () => diskNotes(vault);
const notesInIndex = () =>
  sql(data, 'SELECT path, content_hash FROM notes WHERE deleted_at IS NULL').sort((a, b) => (a.path < b.path ? -1 : 1));
const noteRow = (p) => sql(data, `SELECT id, starred FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0];
const changedEvents = () => s.state.events.filter((e) => e.event === 'vault://changed');

equal(notesInIndex(), notesOnDisk(), 'the index after the open');

// Runs the change, waits for the watcher's event and then for the index to match the files.
async function afterChange(what, change) {
  const before = changedEvents().length;
  change();
  const deadline = Date.now() + 20000;
  while (changedEvents().length === before) {
    if (Date.now() > deadline) fail(`${what}: no vault://changed\n${s.state.stderr}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  for (;;) {
    const want = JSON.stringify(notesOnDisk());
    const have = JSON.stringify(notesInIndex());
    if (want === have) break;
    if (Date.now() > deadline) equal(have, want, `${what}: the index matches the files`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return changedEvents().slice(before).map((e) => e.payload);
}

// ---- mv: rename, into a sub-folder, out of it, between folders ----
const a = noteRow('notes/a.md');
sql(data, `UPDATE notes SET starred = 1 WHERE id = '${a.id}'`);
const renamed = await afterChange('mv rename', () => sh('mv notes/a.md notes/renamed.md'));
equal(renamed.flatMap((p) => p.renamed), [{ from: 'notes/a.md', to: 'notes/renamed.md' }], 'the rename event');
equal(noteRow('notes/renamed.md'), { id: a.id, starred: 1 }, 'a renamed note keeps its id and star');
fs.mkdirSync(path.join(vault, 'notes/sub'));
await afterChange('mv into a sub-folder', () => sh('mv notes/renamed.md notes/sub/renamed.md'));
equal(noteRow('notes/sub/renamed.md'), { id: a.id, starred: 1 }, 'moved into a sub-folder');
await afterChange('mv out of a sub-folder', () => sh('mv notes/sub/renamed.md archive.md'));
equal(noteRow('archive.md'), { id: a.id, starred: 1 }, 'moved out of a sub-folder');
fs.mkdirSync(path.join(vault, 'archive'));
await afterChange('mv between folders', () => sh('mv archive.md archive/a.md'));
equal(noteRow('archive/a.md'), { id: a.id, starred: 1 }, 'moved between folders');

// ---- sed -i: the note is replaced by a rename of sed's temporary file ----
const c = noteRow('notes/c.md');
await afterChange('sed -i', () => sh("sed -i 's/old words/new words/' notes/c.md"));
equal(noteRow('notes/c.md').id, c.id, 'sed -i keeps the id');

// ---- an editor's save: write a temporary file, rename it over the note ----
await afterChange('editor save', () => {
  fs.writeFileSync(path.join(vault, 'notes/.c.md.swp'), '# C\n\nsaved by an editor\n');
  fs.renameSync(path.join(vault, 'notes/.c.md.swp'), path.join(vault, 'notes/c.md'));
});
equal(noteRow('notes/c.md').id, c.id, 'an editor save keeps the id');

// ---- mkdir -p then a note at once ----
const made = await afterChange('mkdir -p', () => sh('mkdir -p x/y/z && printf "deep\\n" > x/y/z/deep.md'));
check(made.some((p) => [...p.inserted, ...p.updated].includes('x/y/z/deep.md')), `deep note reported: ${JSON.stringify(made)}`);
await afterChange('a later note in the new folder', () => write('x/y/z/later.md', 'later\n'));

// ---- rm -r of a folder ----
const gone = await afterChange('rm -r', () => sh('rm -r x'));
equal(gone.flatMap((p) => p.deleted).sort(), ['x/y/z/deep.md', 'x/y/z/later.md'], 'rm -r deletes the folder\'s notes');

// ---- git checkout of another branch, and back ----
const kept = noteRow('git/changed.md');
const other = await afterChange('git checkout other', () => sh('git checkout -q other'));
const sorted = (k) => other.flatMap((p) => p[k]).sort();
// A file created and then written before the batch closes counts as changed, and git may write a
// changed file as a new one: either list may name them.
const written = [...sorted('inserted'), ...sorted('updated')];
check(sorted('deleted').includes('git/deleted.md') && written.includes('git/added.md') && written.includes('git/changed.md'),
  `checkout event: ${JSON.stringify(other)}`);
equal(noteRow('git/changed.md').id, kept.id, 'a note changed by the checkout keeps its id');
await afterChange('git checkout main', () => sh('git checkout -q main'));

await s.end();
