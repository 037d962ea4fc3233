// Deleting, restoring and purging notes, folders, locks and stars, renaming, tags, backlinks,
// sidebar counts and attachments through tools/desktop_driver on a real vault, with the files,
// the index rows and "state.json" checked after each step; a `velloran mcp` server on the same
// vault keeps hiding the notes of a locked folder after the folder is renamed.
import fs from 'node:fs';
import path from 'node:path';
import { check, driverSession, equal, loadSdk, makeVault, sql, toolCaller, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
const files = {
  'Projects/plan.md': '# Plan\n\n#work See [[Notes/a]].\n',
  'Projects/Secret/s1.md': 'secret one\n',
  'Projects/Secret/s2.md': 'secret two\n',
  'Notes/a.md': 'A links [[plan]].\n',
  'Notes/c.md': 'C links [[plan]] #work #idea\n',
  'Notes/cover.png': 'png',
};
for (const [p, text] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(vault, p)), { recursive: true });
  fs.writeFileSync(path.join(vault, p), text);
}

const s = driverSession(env);
await s.ok('vault_pick_existing', { path: vault });
const rows = (where) => sql(dataDir, `SELECT id, path, deleted_at IS NOT NULL AS trashed FROM notes WHERE ${where} ORDER BY path`);
const idOf = (p) => sql(dataDir, `SELECT id FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0]?.id;
const stateJson = () => JSON.parse(fs.readFileSync(path.join(vault, '.velloran', 'state.json'), 'utf8'));
const err = (kind, message, retriable = false) => ({ kind, message, retriable });
const exists = (p) => fs.existsSync(path.join(vault, p));

// ---- delete, trash, restore ----
const planId = idOf('Projects/plan.md');
const aId = idOf('Notes/a.md');
const cId = idOf('Notes/c.md');
equal(await s.ok('note_backlinks', { id: planId }).then((l) => l.map((n) => n.path).sort()), ['Notes/a.md', 'Notes/c.md'],
  'backlinks of plan');
equal(await s.ok('vault_tags'), [{ tag: 'work', count: 2 }, { tag: 'idea', count: 1 }], 'tags');

equal(await s.ok('note_delete', { id: cId }), null, 'delete c');
check(!exists('Notes/c.md') && exists(`.trash/${cId}.md`), 'c moved to the trash');
equal(rows(`id = '${cId}'`), [{ id: cId, path: 'Notes/c.md', trashed: 1 }], 'c row keeps its path');
equal(sql(dataDir, `SELECT COUNT(*) AS n FROM tags WHERE note_id = '${cId}'`)[0].n, 0, 'c tags gone');
equal(await s.ok('vault_tags'), [{ tag: 'work', count: 1 }], 'tags of trashed notes are not counted');
const deleteCases = [
  [{ id: cId }, err('NotFound', `note ${cId} not found`)],
  [{ id: 'NOPE' }, err('NotFound', 'note NOPE not found')],
];
for (const [args, e] of deleteCases) equal((await s.call('note_delete', args)).err, e, `delete ${args.id}`);
await s.ok('note_set_starred', { id: aId, value: true });
equal(await s.ok('sidebar_counts'), { starred: 1, trashed: 1 }, 'counts');
equal((await s.ok('notes_trash')).map((n) => [n.id, n.title, n.tags]), [[cId, 'c', []]], 'trash list');

fs.writeFileSync(path.join(vault, 'Notes/c.md'), 'a new c\n');
equal(await s.ok('note_restore', { id: cId }), null, 'restore c');
equal(fs.readFileSync(path.join(vault, 'Notes/c 2.md'), 'utf8'), files['Notes/c.md'], 'restored beside the new file');
equal(rows(`id = '${cId}'`), [{ id: cId, path: 'Notes/c 2.md', trashed: 0 }], 'c row live at the numbered path');
equal(await s.ok('vault_tags'), [{ tag: 'work', count: 2 }, { tag: 'idea', count: 1 }], 'tags back after restore');
const restoreCases = [
  [{ id: cId }, err('NotFound', `trashed note ${cId} not found`)],
];
for (const [args, e] of restoreCases) equal((await s.call('note_restore', args)).err, e, 'restore a live note');
equal((await s.call('note_purge', { id: aId })).err, err('NotFound', `note ${aId} is not in trash`), 'purge a live note');

// ---- purge a note linked from two others, then a new note of its name takes the links ----
await s.ok('note_delete', { id: planId });
await s.ok('note_purge', { id: planId });
equal(rows(`id = '${planId}'`), [], 'plan rows gone');
check(!exists(`.trash/${planId}.md`), 'plan trash file gone');
equal(sql(dataDir, `SELECT COUNT(*) AS n FROM links WHERE target_id = '${planId}' OR source_id = '${planId}'`)[0].n, 0,
  'no link names the purged note');
fs.writeFileSync(path.join(vault, 'Notes/plan.md'), '# Plan again\n');
await s.ok('notes_scan');
const newPlan = idOf('Notes/plan.md');
check(newPlan && newPlan !== planId, 'a new note of that name');
equal(sql(dataDir, `SELECT source_id FROM links WHERE target_id = '${newPlan}' ORDER BY source_id`).map((r) => r.source_id),
  [aId, cId].sort(), 'both links resolve to the new note');

// ---- locks, a folder rename, and the MCP server on the same vault ----
const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
const mcp = toolCaller(client);

equal(await s.ok('folder_set_locked', { path: ' /Projects/Secret/ ', value: true }), null, 'lock the folder');
equal(await s.ok('note_set_locked', { id: aId, value: true }), null, 'lock a note');
equal(await s.ok('vault_locks'), { note_ids: [aId], folder_paths: ['Projects/Secret'] }, 'locks');
check(stateJson().folders['Projects/Secret'].locked && stateJson().notes['Notes/a.md'].locked, 'locks in state.json');
equal(await s.ok('folder_set_locked', { path: '/', value: true }), null, 'an empty folder key changes nothing');

equal(await s.ok('folder_rename', { oldPath: 'Projects', newPath: 'Archive/2024' }), null, 'rename the folder');
check(exists('Archive/2024/Secret/s1.md') && !exists('Projects'), 'moved on disk');
equal(rows("path LIKE 'Archive/%'").map((r) => r.path), ['Archive/2024/Secret/s1.md', 'Archive/2024/Secret/s2.md'],
  'rows moved');
equal((await s.ok('vault_locks')).folder_paths, ['Archive/2024/Secret'], 'the lock moved with the folder');
equal(stateJson().folders['Archive/2024/Secret'].locked, true, 'new lock recorded');
equal(stateJson().folders['Projects/Secret'].locked, false, 'old lock released');
const listed = (await mcp.call('list_notes', {})).notes.map((n) => n.path);
check(!listed.some((p) => p.includes('Secret')) && !listed.includes('Notes/a.md'), `MCP lists a locked note: ${listed}`);
for (const p of ['Archive/2024/Secret/s1.md', 'Archive/2024/Secret/s2.md']) {
  const r = await mcp.refused('read_note', { path: p });
  check(r.message.startsWith('locked:'), `MCP read ${p}: ${JSON.stringify(r)}`);
}
await client.close();

const renameErrors = [
  [{ oldPath: 'Archive', newPath: 'Archive/Inner' }, 'Io'],
  [{ oldPath: 'Missing', newPath: 'Elsewhere' }, 'Io'],
  [{ oldPath: '  ', newPath: 'x' }, 'InvalidArg'],
];
for (const [args, kind] of renameErrors) equal((await s.call('folder_rename', args)).err?.kind, kind, JSON.stringify(args));

// ---- folder delete with a note the index has not seen ----
fs.writeFileSync(path.join(vault, 'Archive/2024/late.md'), 'written just now\n');
equal(await s.ok('folder_delete', { relativePath: 'Archive' }), null, 'delete the folder');
check(!exists('Archive'), 'folder gone');
const trashed = await s.ok('notes_trash');
const late = trashed.find((n) => n.path === 'Archive/2024/late.md');
check(late, `the unindexed note is in the trash: ${JSON.stringify(trashed.map((n) => n.path))}`);
equal(trashed.length, 3, 'three notes trashed');
await s.ok('note_restore', { id: late.id });
equal(fs.readFileSync(path.join(vault, 'Archive/2024/late.md'), 'utf8'), 'written just now\n', 'restored from the trash');
equal(await s.ok('note_purge_all'), null, 'empty the trash');
check(!exists('.trash'), 'trash folder gone');
equal(sql(dataDir, 'SELECT COUNT(*) AS n FROM notes WHERE deleted_at IS NOT NULL')[0].n, 0, 'no trashed rows');

// ---- rename, attachments ----
equal(await s.ok('note_rename', { id: cId, newRelativePath: 'Notes/Renamed' }), 'Notes/Renamed.md', 'rename c');
equal(rows(`id = '${cId}'`), [{ id: cId, path: 'Notes/Renamed.md', trashed: 0 }], 'c renamed in place');
equal(sql(dataDir, `SELECT title FROM notes WHERE id = '${cId}'`)[0].title, 'Renamed', 'title from the file name');
equal((await s.call('note_rename', { id: cId, newRelativePath: 'Notes/a' })).err, err('Conflict', "'Notes/a.md' already exists"),
  'rename onto a note');

const png = Buffer.from('\x89PNG').toString('base64');
equal(await s.ok('attachment_save', { notePath: 'Notes/a.md', filename: 'Shot.PNG', extHint: null, bytesB64: png }),
  'Notes/Shot.png', 'attachment beside the note');
equal(await s.ok('attachment_save', { notePath: 'Notes/a.md', filename: 'Shot.png', extHint: null, bytesB64: png }),
  'Notes/Shot-1.png', 'a numbered name');
equal((await s.call('attachment_save', { notePath: '../../x.md', filename: 'a.png', extHint: null, bytesB64: png })).err?.kind,
  'InvalidVault', 'outside the vault');
equal((await s.call('attachment_save', { notePath: null, filename: 'a.png', extHint: null, bytesB64: 'AAA' })).err,
  err('InvalidArg', 'base64 decode: Invalid padding'), 'bad base64');
await s.end();
console.log('ok');
