// Symbolic links inside the vault are not part of it, as the scan never follows them: a linked
// folder into a locked folder and a linked note file lead no tool to the locked note. Reads
// answer "not found", writes are refused and leave links and targets as they were, and nothing
// is ever indexed under a link's path.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { binDir, check, equal, loadSdk, makeVault, snapshotFiles, sql, toolCaller, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
for (const [p, text] of [['Locked/secret.md', 'hush hush'], ['Notes/plain.md', 'plain words']]) {
  fs.mkdirSync(path.dirname(path.join(vault, p)), { recursive: true });
  fs.writeFileSync(path.join(vault, p), text);
}
fs.symlinkSync('Locked', path.join(vault, 'alias'));
fs.symlinkSync('../Locked/secret.md', path.join(vault, 'Notes/x.md'));
const indexed = spawnSync(path.join(binDir, 'index_vault'), [vault], { env, encoding: 'utf8' });
check(indexed.status === 0, `index_vault failed: ${indexed.stderr}`);
spawnSync('sqlite3', [path.join(dataDir, 'meta.db'), "INSERT INTO folder_locks (path, locked_at) VALUES ('Locked', 0);"]);
const before = snapshotFiles(path.join(vault, 'Locked'));

const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
const { call, refused } = toolCaller(client);

const NF = ' — use search_notes or list_notes to locate the note';
const LINK = (p) => `symbolic link: '${p}' (links are not part of the vault, so MCP tools do not follow them)`;
const cases = [];
for (const p of ['alias/secret.md', 'Notes/x.md']) {
  cases.push(
    ['read_note', { path: p }, `not found: ${p}${NF}`],
    ['note_links', { path: p }, `not found: ${p}${NF} (paths are relative to the Velloran root and end with .md)`],
    ['update_note', { path: p, content: 'overwritten' }, LINK(p)],
    ['append_note', { path: p, content: 'appended' }, LINK(p)],
    ['edit_note', { path: p, old_string: 'hush', new_string: 'told', replace_all: true }, LINK(p)],
    ['rename_note', { path: p, new_path: 'Notes/moved.md' }, LINK(p)],
    ['delete_note', { path: p }, LINK(p)],
  );
}
cases.push(
  ['rename_note', { path: 'Notes/plain.md', new_path: 'alias/plain.md' }, LINK('alias/plain.md')],
  ['create_folder', { path: 'alias/sub' }, LINK('alias/sub')],
);
for (const [tool, args, message] of cases) {
  equal(await refused(tool, args), { code: -32602, message }, `${tool} ${JSON.stringify(args)}`);
}
// A new note asked for inside the linked folder is made at the vault root instead: the link is
// no folder of the vault.
equal(await call('create_note', { path: 'alias/new', content: 'fresh' }), { ok: true, path: 'aliasnew.md' },
  'create_note through a linked folder');

equal(snapshotFiles(path.join(vault, 'Locked')), before, 'the locked folder is untouched');
check(fs.lstatSync(path.join(vault, 'Notes/x.md')).isSymbolicLink(), 'the linked note file is still a link');
check(fs.lstatSync(path.join(vault, 'alias')).isSymbolicLink(), 'the linked folder is still a link');
equal((await call('search_notes', { query: 'hush', mode: 'keyword' })).results, [], 'search finds the locked text');
equal(sql(dataDir, "SELECT path FROM notes WHERE deleted_at IS NULL AND (path LIKE 'alias/%' OR path = 'Notes/x.md')"),
  [], 'rows under a link path');
await client.close();
console.log('ok');
