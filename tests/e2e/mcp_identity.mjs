// Notes keep who they are with the MCP SDK client: delete_note then create_note of the same path
// leaves other notes' links on the live note; and while the desktop program's watcher sees a
// locked note's file go and come back (a checkout round trip), read_note of it is refused at
// every moment, also between the file's return and its re-index.
import fs from 'node:fs';
import path from 'node:path';
import { check, driverSession, equal, loadSdk, makeVault, sql, toolCaller, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
fs.writeFileSync(path.join(vault, 'a.md'), 'A links [[b]]\n');
fs.writeFileSync(path.join(vault, 'b.md'), 'B\n');
fs.writeFileSync(path.join(vault, 'locked.md'), 'secret text\n');

const desktop = driverSession(env);
await desktop.event('vault://onboarding');
await desktop.ok('vault_pick_existing', { path: vault });
const row = (p) => sql(dataDir, `SELECT id FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0]?.id;
const linkTarget = () => sql(dataDir, `SELECT l.target_id AS t FROM links l JOIN notes n ON n.id = l.source_id
  WHERE n.path = 'a.md' AND n.deleted_at IS NULL`)[0]?.t;
await desktop.ok('note_set_locked', { id: row('locked.md'), value: true });

const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
const mcp = toolCaller(client);

// ---- delete_note, then create_note at the same path ----
const oldB = row('b.md');
equal(linkTarget(), oldB, 'the link resolves to B');
await mcp.call('delete_note', { path: 'b.md' });
await mcp.call('create_note', { path: 'b.md', content: 'B, made again' });
const newB = row('b.md');
check(newB && newB !== oldB, 'a new note (the old one is in the trash)');
equal(linkTarget(), newB, "A's link follows the live B");

// ---- a locked note's file away and back, read at every moment ----
let reads = 0;
let leaked = null;
let stop = false;
const reader = (async () => {
  while (!stop) {
    try {
      const r = await client.callTool({ name: 'read_note', arguments: { path: 'locked.md' } });
      if (JSON.stringify(r).includes('secret text')) leaked = JSON.stringify(r);
    } catch (e) {
      check(/locked|not found/.test(e.message), `read_note refused otherwise: ${e.message}`);
    }
    reads++;
  }
})();
const lockedId = row('locked.md');
for (let round = 0; round < 3; round++) {
  fs.rmSync(path.join(vault, 'locked.md'));
  for (let i = 0; i < 200 && row('locked.md'); i++) await new Promise((r) => setTimeout(r, 25));
  fs.writeFileSync(path.join(vault, 'locked.md'), 'secret text\n');
  for (let i = 0; i < 200 && !row('locked.md'); i++) await new Promise((r) => setTimeout(r, 25));
  equal(row('locked.md'), lockedId, `round ${round}: the locked note came back under its id`);
}
stop = true;
await reader;
check(reads > 20, `read_note was tried throughout (${reads} calls)`);
equal(leaked, null, 'no read of the locked note ever returned its text');
equal(sql(dataDir, `SELECT locked FROM notes WHERE id = '${lockedId}'`)[0].locked, 1, 'still locked');

await client.close();
await desktop.end();
