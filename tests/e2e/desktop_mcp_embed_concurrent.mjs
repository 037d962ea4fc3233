// The desktop program's embed worker and an MCP server embed the same vault at the same time
// (the server embeds after each of its writes): every chunk is embedded exactly once, none is
// lost or marked failed, and the index passes SQLite's integrity check. An audit trigger in the
// index database records every status change of a queued row.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { binDir, check, driverSession, equal, loadSdk, makeVault, modelLoaded, programBeside, sql, tinyModel, toolCaller } from './harness.mjs';

const sdk = await loadSdk();
const files = tinyModel();
const { root, vault, dataDir, env } = makeVault();
const bin = path.join(root, 'bin');
const { program } = programBeside(bin, 'desktop_driver', files);
const velloran = path.join(bin, 'velloran');
fs.copyFileSync(path.join(binDir, 'velloran'), velloran);
fs.chmodSync(velloran, 0o755);

for (let i = 0; i < 200; i++) {
  fs.writeFileSync(path.join(vault, `n${i}.md`), `# Note ${i}\n\nfirst part ${i}\n\n## Two\n\nsecond part ${i}\n\n## Three\n\nthird ${i * 7}\n`);
}
const indexed = spawnSync(path.join(binDir, 'index_vault'), [vault], { env, encoding: 'utf8' });
check(indexed.status === 0, `index_vault: ${indexed.stderr}`);
sql(dataDir, `CREATE TABLE embed_audit (hash TEXT, old_status TEXT, new_status TEXT);
  CREATE TRIGGER embed_audit_update AFTER UPDATE ON chunk_embeddings BEGIN
    INSERT INTO embed_audit VALUES (new.content_hash, old.status, new.status); END;`);
const queued = sql(dataDir, "SELECT COUNT(*) AS n FROM chunk_embeddings WHERE status = 'pending'")[0].n;
check(queued > 500, `queued: ${queued}`);

// The worker starts on the queue first; the server's writes then embed beside it.
const desktop = driverSession(env, { program, cwd: fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-cwd-')) });
await desktop.ok('vault_pick_existing', { path: vault });
await desktop.eventWhere('embed://progress', (p) => p.pending > 0);

const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
let mcpLog = '';
transport.stderr?.on('data', (d) => (mcpLog += d));
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
await modelLoaded(() => mcpLog);
const mcp = toolCaller(client);

// The server writes notes while the worker drains the queue; each write embeds what waits.
for (let i = 0; i < 25; i++) {
  await mcp.call('create_note', { path: `mcp/m${i}.md`, content: `# From MCP ${i}\n\nwritten while the desktop embeds ${i}` });
}
await desktop.eventWhere('embed://progress', (p) => p.pending === 0, 90000);
check(!mcpLog.includes('keyword search only'), `the server has no model: ${mcpLog}`);
await desktop.end();
await client.close();

equal(sql(dataDir, 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }], 'integrity check');
equal(sql(dataDir, "SELECT status, COUNT(*) AS n FROM chunk_embeddings WHERE status <> 'active' GROUP BY status"), [],
  'rows not active');
equal(sql(dataDir, 'SELECT COUNT(*) AS n FROM chunks c WHERE c.deleted_at IS NULL AND NOT EXISTS '
  + "(SELECT 1 FROM chunk_embeddings e WHERE e.content_hash = c.content_hash AND e.status = 'active')")[0].n, 0,
  'live chunks without an active vector');
equal(sql(dataDir, "SELECT hash, COUNT(*) AS n FROM embed_audit WHERE new_status = 'active' GROUP BY hash HAVING n > 1"), [],
  'rows embedded twice');
const embedded = sql(dataDir, "SELECT COUNT(DISTINCT hash) AS n FROM embed_audit WHERE new_status = 'active'")[0].n;
check(embedded >= queued, `rows embedded: ${embedded} of at least ${queued}`);
// Both sides did part of the work.
check(desktop.state.stderr.includes('embed engine: model loaded'), 'the desktop never embedded');
console.log('ok');
