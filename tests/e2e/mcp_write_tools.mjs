// The write and folder tools of `velloran mcp` over standard input and output, through the MCP
// SDK client: every tool's main path and refusal texts, then the locked-note matrix.
import fs from 'node:fs';
import path from 'node:path';
import { check, equal, loadSdk, makeVault, snapshotFiles, sql, toolCaller, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
let stderr = '';
transport.stderr?.on('data', (d) => (stderr += d));
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
const { call, refused } = toolCaller(client);

const file = (p) => fs.readFileSync(path.join(vault, p), 'utf8');
const exists = (p) => fs.existsSync(path.join(vault, p));
const live = (p) => sql(dataDir, `SELECT id FROM notes WHERE path = '${p}' AND deleted_at IS NULL`).map((r) => r.id);
const idOf = (p) => {
  const ids = live(p);
  equal(ids.length, 1, `live rows of ${p}`);
  return ids[0];
};
const history = (id) => sql(dataDir, `SELECT id, content FROM note_history WHERE note_id = '${id}' ORDER BY id`);
const NF = ' — use search_notes or list_notes to locate the note';
const BAD = "path must be a relative path without '..'";
const HIDDEN = (p) => `hidden folder: '${p}' (folders whose names start with '.' are not part of the vault)`;

async function expectRefusal(name, args, code, message) {
  const e = await refused(name, args);
  equal(e, { code, message }, `${name} ${JSON.stringify(args)}`);
}

// ---- create_folder and create_note ----
equal(await call('create_folder', { path: ' /notes ' }), { ok: true, path: ' /notes ' }, 'create_folder result');
check(fs.statSync(path.join(vault, 'notes')).isDirectory(), 'notes folder made');
equal(await call('create_folder', { path: 'deep/a/b' }), { ok: true, path: 'deep/a/b' }, 'nested create_folder');
equal(await call('create_folder', { path: 'notes' }), { ok: true, path: 'notes' }, 'existing folder');

equal(await call('create_note', { path: 'notes/a', content: 'alpha' }), { ok: true, path: 'notes/a.md' }, 'create_note');
equal(file('notes/a.md'), 'alpha', 'created text');
const idA = idOf('notes/a.md');
equal(await call('create_note', { path: 'notes/t.md', content: 'Body', tags: ['idea', ' #plan', '#', ' '] }),
  { ok: true, path: 'notes/t.md' }, 'create_note with tags');
equal(file('notes/t.md'), '---\ntags: [idea, plan]\n---\n\nBody', 'generated frontmatter');
equal(sql(dataDir, `SELECT tag FROM tags WHERE note_id = '${idOf('notes/t.md')}' ORDER BY tag`).map((r) => r.tag),
  ['idea', 'plan'], 'tags indexed');
equal(await call('create_note', { path: 'nofolder/x', content: '' }), { ok: true, path: 'nofolderx.md' },
  'missing folders run into the file name');
check(!exists('nofolder'), 'create_note made a folder');
equal(await call('create_note', { path: ' // ', content: 'u' }), { ok: true, path: 'Untitled.md' }, 'nothing usable left');

const createErrors = [
  [{ path: 'notes/a.md', content: 'x' }, -32602,
    'already exists: notes/a.md — use update_note to overwrite it, edit_note for a partial change, or pick a different path'],
  [{ path: '', content: 'x' }, -32602,
    'already exists: Untitled.md — use update_note to overwrite it, edit_note for a partial change, or pick a different path'],
  [{ path: 'notes', content: 'x' }, -32602,
    'already exists: notes.md — use update_note to overwrite it, edit_note for a partial change, or pick a different path'],
  [{ path: 'notes/fm', content: '---\nx: 1\n---\n', tags: ['a'] }, -32602,
    'content already starts with frontmatter — put the tags there instead of using the `tags` argument'],
  [{ path: 'notes/x' }, -32602, 'failed to deserialize parameters: missing field `content`'],
  [{ path: 'notes/x', content: 'x', tags: 'a' }, -32602, null],
  [{ path: '.trash/x.md', content: 'x' }, -32602, HIDDEN('.trash/x.md')],
];
// notes.md does not exist yet: the folder "notes" is kept and the name becomes "Untitled.md"
// only when nothing is left; make notes.md exist to see the conflict text.
fs.writeFileSync(path.join(vault, 'notes.md'), 'plain');
for (const [args, code, message] of createErrors) {
  const e = await refused('create_note', args);
  equal(e.code, code, `create_note ${JSON.stringify(args)} code`);
  if (message !== null) equal(e.message, message, `create_note ${JSON.stringify(args)}`);
}
check(!exists('notes/fm.md') && !exists('notes/x.md'), 'a refused create wrote a file');

// ---- update_note, append_note, edit_note and the history they keep ----
equal(await call('update_note', { path: ' notes/a.md', content: 'alpha two' }), { ok: true, path: ' notes/a.md' }, 'update_note');
equal(file('notes/a.md'), 'alpha two', 'updated text');
equal(history(idA).map((r) => r.content), ['alpha'], 'update keeps the replaced text');
equal(await call('append_note', { path: 'notes/a.md', content: 'beta' }), { ok: true, path: 'notes/a.md' }, 'append_note');
equal(file('notes/a.md'), 'alpha two\nbeta', 'appended text');
equal(history(idA).length, 1, 'a second change within three minutes adds no version');
fs.writeFileSync(path.join(vault, 'notes/crlf.md'), '\ufeffone\r\ntwo\r\n');
equal(await call('create_folder', { path: 'x' }), { ok: true, path: 'x' }, 'folder x');
equal(await call('rename_note', { path: 'notes/crlf.md', new_path: 'x/crlf.md' }), { ok: true, path: 'x/crlf.md' },
  'an unindexed file moves');
equal(await call('append_note', { path: 'x/crlf.md', content: 'three' }), { ok: true, path: 'x/crlf.md' }, 'append to CRLF');
equal(file('x/crlf.md'), 'one\ntwo\nthree', 'CRLF and mark dropped on append');
equal(history(idOf('x/crlf.md')).map((r) => r.content), ['one\ntwo\n'], 'version of the normalised text');

for (const tool of ['update_note', 'append_note']) {
  await expectRefusal(tool, { path: 'notes/missing.md', content: 'x' }, -32602,
    'not found: notes/missing.md — use create_note to make a new note');
  await expectRefusal(tool, { path: 'notes/a.markdown', content: 'x' }, -32602, 'note path must end with .md');
  await expectRefusal(tool, { path: '../a.md', content: 'x' }, -32602, BAD);
  await expectRefusal(tool, { path: 'notes/a.md' }, -32602, 'failed to deserialize parameters: missing field `content`');
}
check(!exists('notes/missing.md'), 'update created a note');

// A note the user made read-only stays as it is, and no version is saved for a change that
// never happened.
await call('create_note', { path: 'ro.md', content: 'frozen' });
fs.chmodSync(path.join(vault, 'ro.md'), 0o444);
for (const [tool, args] of [['update_note', { content: 'x' }], ['append_note', { content: 'x' }],
  ['edit_note', { old_string: 'frozen', new_string: 'thawed' }]]) {
  await expectRefusal(tool, { path: 'ro.md', ...args }, -32603, 'write ro.md: Permission denied (os error 13)');
}
equal(file('ro.md'), 'frozen', 'read-only note unchanged');
equal(history(idOf('ro.md')), [], 'no version of a refused change');
equal(fs.statSync(path.join(vault, 'ro.md')).mode & 0o777, 0o444, 'read-only note keeps its mode');

fs.writeFileSync(path.join(vault, 'notes/e.md'), 'aaa x x y');
await call('update_note', { path: 'notes/e.md', content: 'aaa x x y' }).catch(() => {});
const edits = [
  [{ path: 'notes/e.md', old_string: '', new_string: 'z' }, 'old_string must not be empty'],
  [{ path: 'notes/gone.md', old_string: 'a', new_string: 'z' }, `not found: notes/gone.md${NF}`],
  [{ path: 'notes/e.md', old_string: 'q', new_string: 'z' },
    'old_string not found in notes/e.md. Read the note first (read_note) and copy the exact text, including whitespace and indentation.'],
  [{ path: 'notes/e.md', old_string: 'x', new_string: 'x' },
    'old_string matches 2 places in notes/e.md. Add more surrounding context to make it unique, or set replace_all: true to replace every occurrence.'],
  [{ path: 'notes/e.md', old_string: 'y', new_string: 'y' }, 'no change: old_string equals new_string'],
  [{ path: 'notes/e.MD', old_string: 'y', new_string: 'z' }, 'note path must end with .md'],
];
for (const [args, message] of edits) await expectRefusal('edit_note', args, -32602, message);
equal(await call('edit_note', { path: 'notes/e.md', old_string: 'aa', new_string: 'b' }),
  { ok: true, path: 'notes/e.md', replacements: 1 }, 'edit_note without overlap');
equal(await call('edit_note', { path: 'notes/e.md', old_string: 'x', new_string: '', replace_all: true }),
  { ok: true, path: 'notes/e.md', replacements: 2 }, 'edit_note replace_all');
equal(file('notes/e.md'), 'ba   y', 'edited text');

// ---- restore_note ----
const [version] = history(idA);
equal(await call('restore_note', { path: 'notes/a.md', version_id: version.id }),
  { ok: true, path: 'notes/a.md', restored: version.id }, 'restore_note');
equal(file('notes/a.md'), 'alpha', 'restored text');
await expectRefusal('restore_note', { path: 'notes/a.md', version_id: 99999 }, -32602, 'version 99999 not found for this note');
await expectRefusal('restore_note', { path: 'notes/none.md', version_id: version.id }, -32602,
  `not found: notes/none.md${NF} (paths are relative to the Velloran root and end with .md)`);

// ---- rename_note and delete_note ----
equal(await call('rename_note', { path: 'notes/a.md', new_path: 'deep/new/a.md' }), { ok: true, path: 'deep/new/a.md' },
  'rename_note into new folders');
equal(idOf('deep/new/a.md'), idA, 'a renamed note keeps its id');
equal(live('notes/a.md').length, 0, 'old path has no live row');
const renameErrors = [
  [{ path: 'deep/new/a.md', new_path: 'deep/new/a.md' },
    'already exists: deep/new/a.md — pick a different new_path or delete_note it first'],
  [{ path: 'notes/t.md', new_path: 'notes.md' }, 'already exists: notes.md — pick a different new_path or delete_note it first'],
  [{ path: 'notes/zz.md', new_path: 'notes/zzz.md' }, `not found: notes/zz.md${NF}`],
  [{ path: 'notes/t.md', new_path: 'notes/t.txt' }, 'note path must end with .md'],
  [{ path: 'notes/t.md', new_path: 'notes/../../t.md' }, BAD],
  [{ path: 'notes/t.md', new_path: '.trash/t.md' }, HIDDEN('.trash/t.md')],
  [{ path: 'notes/t.md' }, 'failed to deserialize parameters: missing field `new_path`'],
  // A folder whose name ends in ".md" is no note and is never moved.
  [{ path: 'box.md', new_path: 'boxed.md' }, `not found: box.md${NF}`],
];
fs.mkdirSync(path.join(vault, 'box.md'));
fs.writeFileSync(path.join(vault, 'box.md/inside.md'), 'inside');
for (const [args, message] of renameErrors) await expectRefusal('rename_note', args, -32602, message);
equal(file('box.md/inside.md'), 'inside', 'folder named like a note left in place');
check(!exists('boxed.md'), 'folder named like a note moved');
equal(file('notes.md'), 'plain', 'rename replaced an existing file');

fs.mkdirSync(path.join(vault, '.trash'));
fs.writeFileSync(path.join(vault, `.trash/${idA}.md`), 'stale');
equal(await call('delete_note', { path: 'deep/new/a.md' }), { ok: true, path: 'deep/new/a.md' }, 'delete_note');
equal(file(`.trash/${idA}.md`), 'alpha', 'trash file replaced by the deleted note');
equal(sql(dataDir, `SELECT deleted_at IS NOT NULL AS d FROM notes WHERE id = '${idA}'`), [{ d: 1 }], 'row soft-deleted');
fs.writeFileSync(path.join(vault, 'notes/loose.md'), 'loose');
const deleteErrors = [
  ['notes/nothing.md', `not found: notes/nothing.md${NF}`],
  ['notes/t.markdown', 'note path must end with .md'],
  [`.trash/${idA}.md`, HIDDEN(`.trash/${idA}.md`)],
];
for (const [p, message] of deleteErrors) await expectRefusal('delete_note', { path: p }, -32602, message);
// A file that another program wrote while nothing watched is indexed first, as the desktop
// program's watcher would have done, and then deleted like any note.
fs.writeFileSync(path.join(vault, 'notes/arrived.md'), 'arrived');
equal(await call('delete_note', { path: 'notes/arrived.md' }), { ok: true, path: 'notes/arrived.md' }, 'delete_note of an unseen file');
const [{ id: idArrived }] = sql(dataDir, "SELECT id FROM notes WHERE path = 'notes/arrived.md' AND deleted_at IS NOT NULL");
equal(file(`.trash/${idArrived}.md`), 'arrived', 'the unseen file in the trash');

// A note whose file name on disk is decomposed is the same note as its composed index path.
const nfd = 'caf\u0065\u0301.md';
fs.writeFileSync(path.join(vault, 'notes', nfd), 'accent');
await call('update_note', { path: `notes/${nfd}`, content: 'accent two' });
const idCafe = idOf('notes/café.md');
equal(await call('delete_note', { path: 'notes/café.md' }), { ok: true, path: 'notes/café.md' }, 'delete by composed path');
check(!exists(`notes/${nfd}`) && file(`.trash/${idCafe}.md`) === 'accent two', 'decomposed file moved to the trash');

// ---- folder tools ----
const folderErrors = [
  ['create_folder', { path: 'notes.md' }, -32603, 'mkdir notes.md: Not a directory (os error 20)'],
  ['create_folder', { path: '../x' }, -32602, BAD],
  ['create_folder', { path: ' / ' }, -32602, 'path must not be empty'],
  ['create_folder', { path: '.hidden' }, -32602, HIDDEN('.hidden')],
  ['create_folder', {}, -32602, 'failed to deserialize parameters: missing field `path`'],
  ['delete_folder', { path: '//' }, -32602, 'empty folder path'],
  ['delete_folder', { path: 'notes.md' }, -32602, 'not a folder: notes.md'],
  ['delete_folder', { path: 'nowhere' }, -32602, 'not a folder: nowhere'],
  ['delete_folder', { path: '.trash' }, -32602, HIDDEN('.trash')],
  ['rename_folder', { path: 'nowhere', new_path: 'elsewhere' }, -32602, 'not a folder: nowhere'],
  ['rename_folder', { path: 'x', new_path: 'notes' }, -32602, 'already exists: notes'],
  ['rename_folder', { path: 'x', new_path: 'notes.md' }, -32602, 'already exists: notes.md'],
  ['rename_folder', { path: ' ', new_path: 'y' }, -32602, 'empty folder path'],
  ['rename_folder', { path: '.trash', new_path: 'y' }, -32602, HIDDEN('.trash')],
  ['rename_folder', { path: 'x', new_path: '.y' }, -32602, HIDDEN('.y')],
  ['rename_folder', { path: 'x', new_path: 'x/y' }, -32603, 'rename: Invalid argument (os error 22)'],
  ['rename_folder', { path: 'x' }, -32602, 'failed to deserialize parameters: missing field `new_path`'],
];
for (const [tool, args, code, message] of folderErrors) await expectRefusal(tool, args, code, message);
check(exists('x/crlf.md') && !exists('.y') && !exists('y'), 'a refused folder tool changed the vault');

const idT = idOf('notes/t.md');
const idE = idOf('notes/e.md');
equal(await call('rename_folder', { path: '/notes/', new_path: ' moved/inner ' }), { ok: true, path: 'moved/inner', moved_notes: 2 },
  'rename_folder');
equal([idOf('moved/inner/t.md'), idOf('moved/inner/e.md')], [idT, idE], 'moved notes keep their ids');
check(exists('moved/inner/loose.md'), 'unindexed files move with the folder');
fs.writeFileSync(path.join(vault, 'moved/inner/img.png'), 'png');
equal(await call('delete_folder', { path: 'moved' }), { ok: true, path: 'moved', deleted_notes: 2 }, 'delete_folder');
check(!exists('moved'), 'folder removed');
equal([file(`.trash/${idT}.md`), file(`.trash/${idE}.md`)], ['---\ntags: [idea, plan]\n---\n\nBody', 'ba   y'], 'notes in the trash');
equal(sql(dataDir, `SELECT COUNT(*) AS n FROM notes WHERE id IN ('${idT}', '${idE}') AND deleted_at IS NOT NULL`), [{ n: 2 }],
  'folder notes soft-deleted');
equal(await call('delete_folder', { path: 'deep' }), { ok: true, path: 'deep', deleted_notes: 0 }, 'delete an empty folder');

// ---- the locked-note matrix ----
// A note locked itself, a folder locked with notes one and two levels below it, and a folder
// that holds a locked note: no write, move, delete or history action reaches any of them.
await call('create_folder', { path: 'vault/lf/sub' });
await call('create_folder', { path: 'holder' });
await call('create_folder', { path: 'open' });
for (const [p, t] of [['vault/own.md', 'own'], ['vault/lf/one.md', 'one'], ['vault/lf/sub/two.md', 'two'],
  ['holder/inner.md', 'inner'], ['open/free.md', 'free']]) {
  await call('create_note', { path: p, content: t });
  await call('update_note', { path: p, content: `${t} v2` });
}
sql(dataDir, "UPDATE notes SET locked = 1 WHERE path IN ('vault/own.md', 'holder/inner.md')");
sql(dataDir, "INSERT INTO folder_locks (path, locked_at) VALUES ('vault/lf', 0)");
const versionOf = (p) => sql(dataDir, `SELECT h.id FROM note_history h JOIN notes n ON n.id = h.note_id WHERE n.path = '${p}'`)[0].id;

const isLocked = (p) => `locked: '${p}' is locked (this note is not accessible from MCP)`;
const underLocked = (p) => `locked: '${p}' is under a locked folder (this note is not accessible from MCP)`;
const lockedNotes = [['vault/own.md', isLocked], ['vault/lf/one.md', underLocked], ['vault/lf/sub/two.md', underLocked],
  ['holder/inner.md', isLocked]];
const matrix = [];
for (const [p, msg] of lockedNotes) {
  const v = versionOf(p);
  matrix.push(
    ['update_note', { path: p, content: 'x' }, msg(p)],
    ['append_note', { path: p, content: 'x' }, msg(p)],
    ['edit_note', { path: p, old_string: '', new_string: 'x' }, msg(p)],
    ['delete_note', { path: p }, msg(p)],
    ['restore_note', { path: p, version_id: v }, msg(p)],
    ['rename_note', { path: p, new_path: 'open/stolen.md' }, msg(p)],
    ['rename_note', { path: 'open/free.md', new_path: p }, msg(p)],
    ['create_note', { path: p, content: 'x' }, msg(p)],
  );
}
matrix.push(
  ['rename_note', { path: 'open/free.md', new_path: 'vault/lf/new.md' }, underLocked('vault/lf/new.md')],
  ['rename_note', { path: 'open/free.md', new_path: 'vault/lf/deeper/new.md' }, underLocked('vault/lf/deeper/new.md')],
  ['create_note', { path: 'vault/lf/new', content: 'x' }, underLocked('vault/lf/new')],
  ['create_folder', { path: 'vault/lf/made' }, underLocked('vault/lf/made')],
  ['delete_folder', { path: 'vault/lf' }, "locked: 'vault/lf' contains a locked folder (not accessible from MCP)"],
  ['delete_folder', { path: 'vault' }, "locked: 'vault' contains a locked folder (not accessible from MCP)"],
  ['delete_folder', { path: 'vault/lf/sub' }, underLocked('vault/lf/sub')],
  ['delete_folder', { path: 'holder' }, "locked: 'holder' contains locked notes (not accessible from MCP)"],
  ['rename_folder', { path: 'vault/lf', new_path: 'open/lf' }, "locked: 'vault/lf' contains a locked folder (not accessible from MCP)"],
  ['rename_folder', { path: 'vault/lf/sub', new_path: 'open/sub' }, underLocked('vault/lf/sub')],
  ['rename_folder', { path: 'holder', new_path: 'open/holder' }, "locked: 'holder' contains locked notes (not accessible from MCP)"],
  ['rename_folder', { path: 'open', new_path: 'vault/lf/open' }, underLocked('vault/lf/open')],
  ['rename_folder', { path: 'open', new_path: 'vault/lf' }, "locked: 'vault/lf' contains a locked folder (not accessible from MCP)"],
  ['update_note', { path: ' /vault//./own.md', content: 'x' }, isLocked(' /vault//./own.md')],
);
const state = () => ({
  files: snapshotFiles(vault),
  notes: sql(dataDir, 'SELECT id, path, locked, deleted_at, updated_at FROM notes ORDER BY id'),
  history: sql(dataDir, 'SELECT id, note_id, saved_at, content FROM note_history ORDER BY id'),
});
const before = state();
for (const [tool, args, message] of matrix) {
  await expectRefusal(tool, args, -32602, message);
  equal(state(), before, `state after ${tool} ${JSON.stringify(args)}`);
}

// ---- a failed re-index still keeps the replaced text ----
await call('create_note', { path: 'open/kept.md', content: 'kept before' });
const idKept = idOf('open/kept.md');
sql(dataDir, "CREATE TRIGGER refuse_update BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'index refused'); END");
const e = await refused('update_note', { path: 'open/kept.md', content: 'kept after' });
equal(e.code, -32603, 'code when the re-index fails');
check(e.message.startsWith('reindex: ') && e.message.includes('index refused'), `message: ${e.message}`);
sql(dataDir, 'DROP TRIGGER refuse_update');
equal(file('open/kept.md'), 'kept after', 'the file is written');
equal(history(idKept).map((r) => r.content), ['kept before'], 'the replaced text is in the history');

await client.close();
check(!stderr.includes('panicked'), stderr);
console.log('ok');
