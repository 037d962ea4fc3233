// The desktop program opens, scans and resets a vault while a `velloran mcp` process writes to
// it: both keep answering, no path ends with two live rows, every note file has its row, and
// the index passes SQLite's integrity check.
import fs from 'node:fs';
import path from 'node:path';
import { check, driverSession, equal, loadSdk, makeVault, sql, toolCaller, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
fs.mkdirSync(path.join(vault, 'old'));
fs.mkdirSync(path.join(vault, 'mcp'));
for (let i = 0; i < 200; i++) fs.writeFileSync(path.join(vault, 'old', `n${i}.md`), `# Old ${i}\n\nbody ${i} [[n${(i + 1) % 200}]]\n`);

const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
const mcp = toolCaller(client);

const desktop = driverSession(env);
const N = 30;
const writes = (async () => {
  for (let i = 0; i < N; i++) {
    await mcp.call('create_note', { path: `mcp/m${i}.md`, content: `# From MCP ${i}\n\nwritten while the desktop opens` });
    if (i % 3 === 0) await mcp.call('update_note', { path: `old/n${i}.md`, content: `# Old ${i}\n\nrewritten by MCP` });
  }
})();
const desktopWork = (async () => {
  // Opened twice: the second open replaces the first while both have work under way.
  await desktop.ok('vault_pick_existing', { path: vault });
  await desktop.ok('vault_pick_existing', { path: vault });
  await desktop.ok('notes_scan');
  await desktop.ok('vault_reset_index');
  await desktop.ok('vault_status');
})();
await Promise.all([writes, desktopWork]);
await desktop.event('vault://changed');

// Both still work, and they agree once the desktop has scanned after the last MCP write.
const scan = await desktop.ok('notes_scan');
equal(scan.note_count, 200 + N, 'desktop note count');
const read = await mcp.call('read_note', { path: `mcp/m${N - 1}.md` });
check(JSON.stringify(read).includes(`From MCP ${N - 1}`), `MCP read after the desktop's work: ${JSON.stringify(read).slice(0, 200)}`);
await mcp.call('create_note', { path: 'mcp/after.md', content: 'after' });
equal((await desktop.ok('notes_scan')).note_count, 200 + N + 1, 'the desktop sees the later MCP note');
await desktop.end();
await client.close();

equal(sql(dataDir, 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }], 'integrity check');
equal(sql(dataDir, 'SELECT path, COUNT(*) AS n FROM notes WHERE deleted_at IS NULL GROUP BY path HAVING n > 1'), [],
  'paths with two live rows');
const files = [];
for (const dir of ['old', 'mcp']) for (const f of fs.readdirSync(path.join(vault, dir))) files.push(`${dir}/${f}`);
equal(sql(dataDir, 'SELECT path FROM notes WHERE deleted_at IS NULL ORDER BY path').map((r) => r.path), files.sort(),
  'one live row per note file');
equal(sql(dataDir, 'SELECT COUNT(*) AS n FROM chunks c WHERE c.deleted_at IS NULL AND NOT EXISTS '
  + '(SELECT 1 FROM notes n WHERE n.id = c.note_id AND n.deleted_at IS NULL)')[0].n, 0, 'live chunks of notes that are gone');
console.log('ok');
