// The desktop program renames notes back and forth between two folders while an MCP server on
// the same vault rewrites and appends to them: every note stays one note with its id, no copy is
// left at a path it moved from, and every write the server acknowledged is in the note's file.
import { check } from '../e2e/harness.mjs';
import { checkNotesOnce, raceSeconds, sleep, twoProcesses, untilTheEnd } from './race_support.mjs';

const N = 10;
const { vault, dataDir, notes, desktop, client } = await twoProcesses(N);

const deadline = Date.now() + raceSeconds * 1000;
const counts = { renames: 0, writes: 0, appends: 0, missed: 0 };
const renames = untilTheEnd(deadline, async () => {
  for (const note of notes) {
    const to = note.at === 'a' ? 'b' : 'a';
    const r = await desktop.call('note_rename', { id: note.id, newRelativePath: `${to}/n${note.i}.md` });
    check('ok' in r, `note_rename failed: ${JSON.stringify(r.err)}`);
    note.at = to;
    counts.renames += 1;
  }
});
// One writer per note; each tries the path where the note was last seen, then the other one.
const writers = notes.map((note) => untilTheEnd(deadline, async (k) => {
  const marker = `m${note.i}-${k}`;
  const append = k % 2 === 1;
  for (const folder of [note.at, note.at === 'a' ? 'b' : 'a']) {
    const p = `${folder}/n${note.i}.md`;
    try {
      const text = `${note.text}${marker}\n`;
      if (append) await client.callTool({ name: 'append_note', arguments: { path: p, content: `${marker}\n` } });
      else await client.callTool({ name: 'update_note', arguments: { path: p, content: text } });
      note.text = text;
      note.acked.push(marker);
      counts[append ? 'appends' : 'writes'] += 1;
      return;
    } catch (e) {
      check(e.message.includes('not found'), `${append ? 'append_note' : 'update_note'} ${p}: ${e.message}`);
      counts.missed += 1;
    }
  }
}));
await Promise.all([renames, ...writers]);
await client.close();
await sleep(1500);  // the watcher's last batch
await desktop.end();

const checked = checkNotesOnce(vault, dataDir, Object.fromEntries(notes.map((n) => [n.id, n.acked])));
console.log(JSON.stringify({ race: 'desktop note_rename against MCP update_note and append_note', seconds: raceSeconds,
  ...counts, ...checked }));
console.log('ok');
