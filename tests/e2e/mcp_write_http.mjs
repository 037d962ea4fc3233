// The write and folder tools over streamable HTTP: main paths, refusal texts and a locked note.
import fs from 'node:fs';
import path from 'node:path';
import { check, equal, freePort, loadSdk, makeVault, sql, startServer, toolCaller } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
const port = await freePort();
const server = await startServer(['--vault', vault, '--http', `127.0.0.1:${port}`], env, 'serving over streamable http');
process.on('exit', () => server.exit || server.proc.kill('SIGKILL'));
check(!server.exit, `server ended at start: ${server.stderr}`);
const token = fs.readFileSync(path.join(dataDir, 'mcp_http_token'), 'utf8').trim();
const transport = new sdk.StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
const { call, refused } = toolCaller(client);
const file = (p) => fs.readFileSync(path.join(vault, p), 'utf8');

equal(await call('create_folder', { path: 'w' }), { ok: true, path: 'w' }, 'create_folder');
equal(await call('create_note', { path: 'w/n', content: 'one two' }), { ok: true, path: 'w/n.md' }, 'create_note');
equal(await call('edit_note', { path: 'w/n.md', old_string: 'two', new_string: 'three' }),
  { ok: true, path: 'w/n.md', replacements: 1 }, 'edit_note');
equal(await call('append_note', { path: 'w/n.md', content: 'four' }), { ok: true, path: 'w/n.md' }, 'append_note');
equal(file('w/n.md'), 'one three\nfour', 'text after edits');
equal(await call('rename_note', { path: 'w/n.md', new_path: 'w/m.md' }), { ok: true, path: 'w/m.md' }, 'rename_note');
equal(await call('rename_folder', { path: 'w', new_path: 'v' }), { ok: true, path: 'v', moved_notes: 1 }, 'rename_folder');
const id = sql(dataDir, "SELECT id FROM notes WHERE path = 'v/m.md' AND deleted_at IS NULL")[0].id;
const [version] = sql(dataDir, `SELECT id FROM note_history WHERE note_id = '${id}'`);
equal(await call('restore_note', { path: 'v/m.md', version_id: version.id }), { ok: true, path: 'v/m.md', restored: version.id },
  'restore_note');
equal(file('v/m.md'), 'one two', 'restored text');

equal(await refused('update_note', { path: 'v/none.md', content: 'x' }),
  { code: -32602, message: 'not found: v/none.md — use create_note to make a new note' }, 'update of a missing note');
sql(dataDir, "UPDATE notes SET locked = 1 WHERE path = 'v/m.md'");
equal(await refused('delete_note', { path: 'v/m.md' }),
  { code: -32602, message: "locked: 'v/m.md' is locked (this note is not accessible from MCP)" }, 'locked delete_note');
equal(await refused('delete_folder', { path: 'v' }),
  { code: -32602, message: "locked: 'v' contains locked notes (not accessible from MCP)" }, 'locked delete_folder');
check(fs.existsSync(path.join(vault, 'v/m.md')), 'a locked note was touched');
sql(dataDir, "UPDATE notes SET locked = 0 WHERE path = 'v/m.md'");
equal(await call('delete_note', { path: 'v/m.md' }), { ok: true, path: 'v/m.md' }, 'delete_note');
equal(file(`.trash/${id}.md`), 'one two', 'trash file');
equal(await call('delete_folder', { path: 'v' }), { ok: true, path: 'v', deleted_notes: 0 }, 'delete_folder');

await client.close();
server.proc.kill('SIGTERM');
console.log('ok');
process.exit(0);
