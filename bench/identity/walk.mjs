// The walk of bench/identity/run.sh: node walk.mjs BIN_DIR SOURCE_DIR VAULT HOME (see run.sh).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { driverSession, fail, loadSdk, notesOnDisk, sql, velloran } from '../../tests/e2e/harness.mjs';

const [, , , , vault, home] = process.argv;
const LOCKED = 20;
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1', LANG: 'C' };
fs.mkdirSync(home, { recursive: true });
const git = (...args) => execFileSync('git', ['-C', vault, '-c', 'user.name=b', '-c', 'user.email=b@example.invalid', ...args],
  { encoding: 'utf8' }).trim();

const onDisk = () => notesOnDisk(vault).map((n) => `${n.path} ${n.content_hash}`).sort().join('\n');

const s = driverSession(env);
await s.event('vault://onboarding');
const data = (await s.ok('vault_pick_existing', { path: vault })).workspace_dir;
const inIndex = () => sql(data, 'SELECT path, content_hash FROM notes WHERE deleted_at IS NULL')
  .map((r) => `${r.path} ${r.content_hash}`).sort().join('\n');
async function settle(what) {
  const deadline = Date.now() + 600000;
  while (inIndex() !== onDisk()) {
    if (Date.now() > deadline) fail(`${what}: the index never matched the files`);
    await new Promise((r) => setTimeout(r, 200));
  }
  await new Promise((r) => setTimeout(r, 1000));
}
await settle('open');

// The notes that the checkouts remove and bring back, starred, locked and with a saved version.
const back = git('diff', '--name-only', '--diff-filter=D', 'HEAD~2', 'HEAD~1').split('\n').slice(0, LOCKED);
const idOf = (p) => sql(data, `SELECT id FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0]?.id;
const ids = {};
for (const p of back) {
  ids[p] = idOf(p);
  await s.ok('note_set_starred', { id: ids[p], value: true });
  await s.ok('note_set_locked', { id: ids[p], value: true });
  await s.ok('note_write', { id: ids[p], body: `${fs.readFileSync(path.join(vault, p), 'utf8')}\nsaved once\n` });
}
git('commit', '-qam', 'saved');
await settle('saves');

const backlinks = () => sql(data, `SELECT COUNT(*) AS n FROM links l
  JOIN notes s ON s.id = l.source_id AND s.deleted_at IS NULL JOIN notes t ON t.id = l.target_id AND t.deleted_at IS NULL`)[0].n;
const toTrashed = () => sql(data, `SELECT COUNT(*) AS n FROM links l
  JOIN notes s ON s.id = l.source_id AND s.deleted_at IS NULL JOIN notes t ON t.id = l.target_id AND t.deleted_at IS NOT NULL
  WHERE EXISTS (SELECT 1 FROM notes a WHERE a.deleted_at IS NULL AND a.path = t.path)`)[0].n;
const lockedBacklinks = () => sql(data, `SELECT COUNT(*) AS n FROM links l JOIN notes s ON s.id = l.source_id
  AND s.deleted_at IS NULL JOIN notes t ON t.id = l.target_id AND t.deleted_at IS NULL
  WHERE t.path IN (${back.map((p) => `'${p}'`).join(',')})`)[0].n;
const before = { backlinks: backlinks(), toTrashed: toTrashed(), lockedBacklinks: lockedBacklinks(),
  trash: (await s.ok('notes_trash')).length };

// An MCP client reads the locked notes all through the checkouts.
const sdk = await loadSdk();
const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
const client = new sdk.Client({ name: 'identity-walk', version: '1.0.0' });
await client.connect(transport);
let reads = 0;
let leaks = 0;
let stop = false;
const reader = (async () => {
  for (let i = 0; !stop; i++) {
    try {
      const r = await client.callTool({ name: 'read_note', arguments: { path: back[i % back.length] } });
      if (!r.isError && JSON.stringify(r).includes('saved once')) leaks++;
    } catch {
      // refused
    }
    reads++;
  }
})();

const main = git('rev-parse', 'HEAD');
for (const older of ['HEAD~2', 'HEAD~3']) {
  const target = git('rev-parse', `${main}~${older === 'HEAD~2' ? 2 : 3}`);
  git('checkout', '-q', target);
  await settle(`checkout ${older}`);
  git('checkout', '-q', 'main');
  await settle(`back from ${older}`);
}
stop = true;
await reader;
await client.close();

const rows = back.map((p) => sql(data, `SELECT id, starred, locked, (SELECT COUNT(*) FROM note_history h WHERE h.note_id = notes.id) AS versions
  FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0]);
const kept = rows.filter((r, i) => r && r.id === ids[back[i]] && r.starred === 1 && r.locked === 1 && r.versions > 0).length;
const after = { backlinks: backlinks(), toTrashed: toTrashed(), lockedBacklinks: lockedBacklinks(),
  trash: (await s.ok('notes_trash')).length };
await s.end();

const notes = sql(data, 'SELECT COUNT(*) AS n FROM notes WHERE deleted_at IS NULL')[0].n;
console.log(`${notes} notes; two checkout round trips (renames and deletes, then the first commit)`);
console.log(`${''.padEnd(44)} ${'before'.padStart(8)} ${'after'.padStart(8)}`);
const line = (label, a, b) => console.log(`${label.padEnd(44)} ${String(a).padStart(8)} ${String(b).padStart(8)}`);
line('backlinks (alive to alive)', before.backlinks, after.backlinks);
line(`backlinks of the ${LOCKED} notes removed and brought back`, before.lockedBacklinks, after.lockedBacklinks);
line('links to trashed notes whose path is alive', before.toTrashed, after.toTrashed);
line('trash entries (nobody deleted anything)', before.trash, after.trash);
console.log(`kept id, star, lock and history: ${kept} of ${LOCKED}`);
console.log(`locked reads during the checkouts: ${reads}, of which returned the text: ${leaks}`);
