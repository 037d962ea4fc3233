// What the races of two processes on one vault share: their length, a vault of notes that the
// index knows, and the checks of what must hold once the race is over (every note once, with its
// id, and every acknowledged write in the note's file).
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { binDir, check, driverSession, equal, fail, loadSdk, makeVault, notesOnDisk, sql, toolCaller, velloran } from '../e2e/harness.mjs';

// How long each race runs: VELLORAN_RACE_SECONDS, 5 unless set.
export const raceSeconds = Number(process.env.VELLORAN_RACE_SECONDS || 5);
check(raceSeconds > 0, `VELLORAN_RACE_SECONDS is not a positive number: ${process.env.VELLORAN_RACE_SECONDS}`);

// A vault holding `files` ({vault path: text}), indexed (and its lock file applied) by index_vault.
export function indexedVault(files) {
  const made = makeVault();
  for (const [p, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(made.vault, p)), { recursive: true });
    fs.writeFileSync(path.join(made.vault, p), text);
  }
  const indexed = spawnSync(path.join(binDir, 'index_vault'), [made.vault], { env: made.env, encoding: 'utf8' });
  check(indexed.status === 0, `index_vault failed: ${indexed.stderr}`);
  return made;
}

// The race of two processes over `count` notes "a/n<i>.md": the vault indexed, the desktop
// driver with the vault open and an MCP client of a server on it. Each note is
// {id, i, at: its folder, text: its text as acknowledged, acked: the markers acknowledged}.
export async function twoProcesses(count) {
  const files = {};
  for (let i = 0; i < count; i++) files[`a/n${i}.md`] = `# n${i}\n`;
  const made = indexedVault(files);
  const byPath = ids(made.dataDir);
  const notes = Array.from({ length: count }, (_, i) => ({ id: byPath[`a/n${i}.md`], i, at: 'a', text: `# n${i}\n`, acked: [] }));
  const desktop = driverSession(made.env);
  await desktop.ok('vault_pick_existing', { path: made.vault });
  const sdk = await loadSdk();
  const client = new sdk.Client({ name: 'race', version: '1.0.0' });
  await client.connect(new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', made.vault], env: made.env, stderr: 'pipe' }));
  return { ...made, notes, desktop, client, mcp: toolCaller(client) };
}

export const ids = (dataDir) =>
  Object.fromEntries(sql(dataDir, 'SELECT path, id FROM notes WHERE deleted_at IS NULL').map((r) => [r.path, r.id]));

// Runs `step` in a loop until the race ends; each loop counts its rounds.
export async function untilTheEnd(deadline, step) {
  let rounds = 0;
  while (Date.now() < deadline) {
    await step(rounds);
    rounds += 1;
  }
  return rounds;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every note of `expected` ({id: [acknowledged markers in order]}) is alive once, with its id, at
// the one path where its file lies; no other note file and no other alive row exists; its file
// holds every acknowledged marker, in order. Returns what was checked.
export function checkNotesOnce(vault, dataDir, expected) {
  const onDisk = notesOnDisk(vault);
  const rows = sql(dataDir, 'SELECT id, path FROM notes WHERE deleted_at IS NULL ORDER BY path');
  const noteIds = Object.keys(expected).sort();
  equal(rows.map((r) => r.id).sort(), noteIds, 'alive notes (no note twice, none lost, none new)');
  equal(onDisk.map((f) => f.path), rows.map((r) => r.path), 'note files and the paths of the alive rows');
  let markers = 0;
  for (const { id, path: p } of rows) {
    const text = fs.readFileSync(path.join(vault, p), 'utf8');
    let at = 0;
    for (const marker of expected[id]) {
      const found = text.indexOf(`${marker}\n`, at);
      if (found < 0) fail(`acknowledged write ${marker} is not in ${p} (note ${id}):\n${text}`);
      at = found + marker.length;
      markers += 1;
    }
  }
  return { notes: rows.length, files: onDisk.length, acknowledged_writes: markers };
}
