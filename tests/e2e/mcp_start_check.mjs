// An MCP server alone on a vault checks the vault against its index at start-up, without making
// `initialize` wait: a rename_folder that a killed server left half done (the folder moved, the
// index not) is finished with the notes' ids, and notes written or removed while nothing ran are
// found. The check waits for "index.lock" like any writer; the server answers meanwhile.
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { binDir, check, equal, loadSdk, makeVault, sql, timeout, toolCaller, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
const N = 150;
fs.mkdirSync(path.join(vault, 'Projects'));
for (let i = 0; i < N; i++) fs.writeFileSync(path.join(vault, `Projects/n${i}.md`), `# n${i}\n\nbody ${i}\n`);
fs.writeFileSync(path.join(vault, 'c.md'), 'c text\n');
fs.writeFileSync(path.join(vault, 'gone.md'), 'gone text\n');
const indexed = spawnSync(path.join(binDir, 'index_vault'), [vault], { env, encoding: 'utf8' });
check(indexed.status === 0, `index_vault failed: ${indexed.stderr}`);
const before = Object.fromEntries(sql(dataDir, 'SELECT path, id FROM notes').map((r) => [r.path, r.id]));

// What a server killed in the middle of rename_folder leaves: its record of the move, and the
// folder moved on disk with the index still holding the old paths. Meanwhile, with no server
// running, a note was removed and another written.
sql(dataDir, `INSERT INTO app_meta (key, value, updated_at) VALUES ('pending_move',
  '{"from":"Projects","to":"Archive/Projects","folder":true}', 0)`);
fs.mkdirSync(path.join(vault, 'Archive'));
fs.renameSync(path.join(vault, 'Projects'), path.join(vault, 'Archive/Projects'));
fs.rmSync(path.join(vault, 'gone.md'));
fs.writeFileSync(path.join(vault, 'later.md'), 'later text\n');

// Another writer holds "index.lock" while the server starts.
const lockFile = path.join(dataDir, 'index.lock');
// In a process group of its own, so that the lock goes with flock(1) and the command it runs.
const holder = spawn('flock', ['--exclusive', lockFile, 'sleep', '60'], { stdio: 'ignore', detached: true });
process.on('exit', () => { try { process.kill(-holder.pid, 'SIGKILL'); } catch {} });
for (let i = 0; spawnSync('flock', ['--nonblock', lockFile, 'true']).status === 0; i++) {
  check(i < 500, 'flock(1) never took the lock');
  await new Promise((r) => setTimeout(r, 10));
}

const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
let log = '';
transport.stderr?.on('data', (d) => (log += d));
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await Promise.race([client.connect(transport), timeout(20000, 'initialize answered while the check waits')]);
const { call } = toolCaller(client);
equal((await call('read_note', { path: 'c.md' })).body, 'c text\n', 'an indexed note is read while the check waits');
check(!log.includes('vault checked'), `the check ran while another writer held the lock:\n${log}`);

process.kill(-holder.pid, 'SIGKILL');
for (let i = 0; !log.includes('velloran mcp: vault checked'); i++) {
  check(i < 3000, `the check did not end:\n${log}`);
  await new Promise((r) => setTimeout(r, 10));
}
check(log.includes('velloran mcp: interrupted move finished'), `the move was not finished:\n${log}`);
equal((await call('read_note', { path: 'Archive/Projects/n7.md' })).body, '# n7\n\nbody 7\n', 'a moved note is read');
const after = Object.fromEntries(sql(dataDir, 'SELECT path, id FROM notes WHERE deleted_at IS NULL').map((r) => [r.path, r.id]));
let kept = 0;
for (let i = 0; i < N; i++) kept += after[`Archive/Projects/n${i}.md`] === before[`Projects/n${i}.md`] ? 1 : 0;
equal(kept, N, 'moved notes that kept their ids');
const listed = (await call('list_notes', { limit: 500 })).notes.map((n) => n.path);
check(listed.includes('later.md') && !listed.includes('gone.md'), `list_notes: ${listed.filter((p) => !p.includes('/'))}`);
equal(sql(dataDir, "SELECT COUNT(*) AS n FROM app_meta WHERE key = 'pending_move'")[0].n, 0, 'the move record is gone');
await client.close();
console.log('ok');
