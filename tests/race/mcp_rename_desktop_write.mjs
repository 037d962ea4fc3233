// An MCP server renames notes back and forth between two folders while the desktop program on
// the same vault saves them: every note stays one note with its id (its history, star and lock
// on the alive row), no save lands in a copy at a path the note left, and the file holds every
// save the desktop program acknowledged.
import { check, sql } from '../e2e/harness.mjs';
import { checkNotesOnce, raceSeconds, sleep, twoProcesses, untilTheEnd } from './race_support.mjs';

const N = 10;
const { vault, dataDir, notes, desktop, client, mcp } = await twoProcesses(N);
sql(dataDir, 'UPDATE notes SET starred = 1');

const deadline = Date.now() + raceSeconds * 1000;
const counts = { renames: 0, saves: 0 };
const renames = notes.map((note) => untilTheEnd(deadline, async () => {
  const to = note.at === 'a' ? 'b' : 'a';
  await mcp.call('rename_note', { path: `${note.at}/n${note.i}.md`, new_path: `${to}/n${note.i}.md` });
  note.at = to;
  counts.renames += 1;
}));
// Two saves in flight at a time, each of one note at a time.
const savers = [0, 1].map((half) => untilTheEnd(deadline, async (k) => {
  for (const note of notes.filter((n) => n.i % 2 === half)) {
    const marker = `w${note.i}-${k}`;
    const text = `${note.text}${marker}\n`;
    const r = await desktop.call('note_write', { id: note.id, body: text });
    check('ok' in r, `note_write ${note.id}: ${JSON.stringify(r.err)}`);
    note.text = text;
    note.acked.push(marker);
    counts.saves += 1;
  }
}));
await Promise.all([...renames, ...savers]);
await client.close();
await sleep(1500);  // the watcher's last batch
await desktop.end();

const checked = checkNotesOnce(vault, dataDir, Object.fromEntries(notes.map((n) => [n.id, n.acked])));
const kept = sql(dataDir, 'SELECT COUNT(*) AS n FROM notes WHERE deleted_at IS NULL AND starred = 1')[0].n;
check(kept === N, `stars kept on ${kept} of ${N} notes`);
const stray = sql(dataDir, 'SELECT COUNT(*) AS n FROM note_history h JOIN notes n ON n.id = h.note_id WHERE n.deleted_at IS NOT NULL')[0].n;
check(stray === 0, `${stray} versions on deleted rows`);
console.log(JSON.stringify({ race: 'MCP rename_note against desktop note_write', seconds: raceSeconds, ...counts, ...checked }));
console.log('ok');
