// A vault whose lock file (.velloran/state.json) marks a note and a folder locked, on a machine
// where the desktop program never ran: index_vault applies the file to the index after its
// scan, and `velloran mcp` applies it once before serving, so no tool ever shows a locked note.
// The same start-up removes temporary files that writes cut short by a crash left behind.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { binDir, check, equal, loadSdk, makeVault, sql, toolCaller, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
const notes = { 'open.md': 'apple open', 'secret.md': 'apple secret', 'Private/inner.md': 'apple inner' };
for (const [p, text] of Object.entries(notes)) {
  fs.mkdirSync(path.dirname(path.join(vault, p)), { recursive: true });
  fs.writeFileSync(path.join(vault, p), text);
}
fs.mkdirSync(path.join(vault, '.velloran'));
fs.writeFileSync(path.join(vault, '.velloran/state.json'), JSON.stringify({
  v: 1,
  notes: { 'secret.md': { locked: true, ts: 5 } },
  folders: { Private: { locked: true, ts: 5 } },
}));

const lockRows = () => ({
  notes: sql(dataDir, 'SELECT path FROM notes WHERE locked = 1 ORDER BY path').map((r) => r.path),
  folders: sql(dataDir, 'SELECT path FROM folder_locks ORDER BY path').map((r) => r.path),
});
const indexed = spawnSync(path.join(binDir, 'index_vault'), [vault], { env, encoding: 'utf8' });
check(indexed.status === 0, `index_vault failed: ${indexed.stderr}`);
equal(lockRows(), { notes: ['secret.md'], folders: ['Private'] }, 'locks after index_vault');

// An index that never saw the file's locks (made before the file came with the vault): the
// server applies them before its first answer.
spawnSync('sqlite3', [path.join(dataDir, 'meta.db'), 'UPDATE notes SET locked = 0; DELETE FROM folder_locks;']);
equal(lockRows(), { notes: [], folders: [] }, 'locks cleared');

const staleTemp = path.join(vault, 'Private/.inner.md.4242.0.velloran-tmp');
const freshTemp = path.join(vault, '.open.md.4243.0.velloran-tmp');
for (const temp of [staleTemp, freshTemp]) fs.writeFileSync(temp, 'half written');
const longAgo = new Date(Date.now() - 10 * 60 * 1000);
fs.utimesSync(staleTemp, longAgo, longAgo);

const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
const { call, refused } = toolCaller(client);

const listed = await call('list_notes', {});
equal(listed.notes.map((n) => n.path), ['open.md'], 'list_notes');
const found = await call('search_notes', { query: 'apple', mode: 'keyword' });
equal(found.results.map((n) => n.path), ['open.md'], 'search_notes');
const refusals = [
  ['read_note', { path: 'secret.md' }, "locked: 'secret.md' is locked (this note is not accessible from MCP)"],
  ['read_note', { path: 'Private/inner.md' },
    "locked: 'Private/inner.md' is under a locked folder (this note is not accessible from MCP)"],
  ['note_history', { path: 'secret.md' }, "locked: 'secret.md' is locked (this note is not accessible from MCP)"],
  ['update_note', { path: 'secret.md', content: 'x' }, "locked: 'secret.md' is locked (this note is not accessible from MCP)"],
];
for (const [tool, args, message] of refusals) {
  equal(await refused(tool, args), { code: -32602, message }, `${tool} ${JSON.stringify(args)}`);
}
equal(fs.readFileSync(path.join(vault, 'secret.md'), 'utf8'), 'apple secret', 'locked note untouched');
check(!fs.existsSync(staleTemp), 'a stale write temporary survived the start-up');
check(fs.existsSync(freshTemp), 'a write temporary that may still be in use was removed');
await client.close();
console.log('ok');
