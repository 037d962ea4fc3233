// The front end in the real window (Xvfb), driven as a person drives it: xdotool moves the
// pointer, clicks and types; the page is only read. Each row of a table gets a fresh program
// and vault. What must hold: text typed into a note is never lost (a failed save, the window's
// close, the note deleted or changed by another program), and the editor's daily paths work
// (outside changes reload, moves are followed, trash with Undo, links followed and completed).
// Screenshots of each view at 1400x900 and 720x480 go to $VELLORAN_SHOTS when that is set.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, equal, windowEnv, windowSession, requirePrograms, pageUntil, pageBridge } from './harness.mjs';

requirePrograms(['xvfb-run', 'xdotool', 'chattr']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-front-')));
const immutable = new Set();
process.on('exit', () => {
  for (const f of immutable) spawnSync('chattr', ['-i', f]);
  fs.rmSync(root, { recursive: true, force: true });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The open note's text as the editor holds it (the live preview hides parts of what it draws).
const DOC = "document.querySelector('.cm-content')?.cmTile?.root?.view?.state.doc.toString()";

function chattr(file, on) {
  const r = spawnSync('chattr', [on ? '+i' : '-i', file], { encoding: 'utf8' });
  check(r.status === 0, `chattr ${file}: ${r.stderr}`);
  if (on) immutable.add(file);
  else immutable.delete(file);
}

// A program on a display of its own with a vault opened through the onboarding page, holding
// `notes` ({path: text}).
async function session(name, notes, screen = '1400x900') {
  const home = path.join(root, name);
  fs.mkdirSync(home);
  const env = windowEnv(home);
  const page = windowSession(env, ['-a', '-s', `-screen 0 ${screen}x24`]);
  const xdo = (...args) => {
    const r = spawnSync('xdotool', args, { env: { ...env, ...page.display }, encoding: 'utf8' });
    check(r.status === 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  };
  const until = (expr, what) => page.js(pageUntil(expr, what));
  const at = async (selector) => {
    const r = await until(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null; const b = e.getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; })()`, selector);
    const w = await page.request({ window: 'state' });
    return [String(Math.round(w.x + r.x)), String(Math.round(w.y + r.y))];
  };
  const s = {
    page,
    env,
    until,
    vault: path.join(home, 'Notes'),
    async click(selector, ...mods) {
      const [x, y] = await at(selector);
      xdo('mousemove', x, y);
      for (const m of mods) xdo('keydown', m);
      xdo('click', '1');
      for (const m of mods) xdo('keyup', m);
    },
    type: (text) => xdo('type', '--delay', '8', text),
    key: (...keys) => xdo('key', ...keys),
    // The editor's text as CodeMirror holds it (not as drawn).
    text: () => page.js(`return ${DOC}`),
    file: (p) => fs.readFileSync(path.join(s.vault, p), 'utf8'),
    async open(p) {
      // The folders above the note are opened in the tree first.
      for (let i = p.indexOf('/'); i > 0; i = p.indexOf('/', i + 1)) {
        const folder = `.tree-row[data-path=${JSON.stringify(p.slice(0, i))}]`;
        await until(`!!document.querySelector(${JSON.stringify(folder)})`, `${p.slice(0, i)} in the tree`);
        if (await page.js(`return document.querySelector(${JSON.stringify(folder)}).getAttribute('aria-expanded') === 'false'`)) await s.click(folder);
      }
      await until(`!!document.querySelector('.tree-row[data-path=${JSON.stringify(p)}]')`, `${p} in the tree`);
      await s.click(`.tree-row[data-path=${JSON.stringify(p)}]`);
      await until(`document.querySelector('.editor-area .note-path')?.textContent === ${JSON.stringify(p)} && !!document.querySelector('.cm-content')`, `${p} open`);
      await sleep(150);
    },
    // Types at the end of the open note.
    async append(text) {
      await s.click('.cm-content');
      s.key('ctrl+End');
      s.type(text);
      await until(`${DOC}?.includes(${JSON.stringify(text.trim())})`, 'the typed text');
    },
    async shot(name) {
      if (!process.env.VELLORAN_SHOTS) return;
      await sleep(300);
      await page.snapshot(path.join(process.env.VELLORAN_SHOTS, `${name}-${screen}.png`));
    },
  };
  await until("!!document.querySelector('.onboarding .card')", 'the start page');
  const [width, height] = screen.split('x').map(Number);
  await page.request({ window: 'move', x: 0, y: 0, width: Math.min(width, 1280), height: Math.min(height, 800) });
  await s.shot('onboarding');
  await s.click('#new-vault-path');
  s.key('ctrl+a');
  s.type(s.vault);
  s.key('Return');
  await until("document.querySelector('.workspace .vault-name')?.textContent === 'Notes'", 'the new vault');
  for (const [p, text] of Object.entries(notes)) {
    fs.mkdirSync(path.dirname(path.join(s.vault, p)), { recursive: true });
    fs.writeFileSync(path.join(s.vault, p), text);
  }
  for (const p of Object.keys(notes)) await until(`!!document.querySelector('.tree-row[data-path=${JSON.stringify(p)}]') || ${JSON.stringify(p)}.includes('/')`, `${p} listed`);
  return s;
}

// Waits until the program's event loop ended by itself (its window closed), then ends the driver.
async function loopEnded(s) {
  for (let i = 0; !s.page.state.stderr.includes('event loop ended with 0'); ++i) {
    check(i < 200, `the program did not end after the close:\n${s.page.state.stderr}`);
    await sleep(50);
  }
  await s.page.end(0);
}

const notes = { 'Alpha.md': '# Alpha\n\nThe first line.\n', 'Beta.md': '# Beta\n\nAnother note.\n' };
const mine = '\nA paragraph only the editor has.';

// Text loss, four ways. Each row: the disturbance, and what the user then sees and does.
const textLoss = [
  {
    name: 'a save that fails, then a switch to another note, the trash and closing the vault',
    async run(s) {
      chattr(path.join(s.vault, 'Alpha.md'), true);
      await s.append(mine);
      s.key('ctrl+s');
      await s.until("document.querySelector('#buffer-notice')?.textContent.includes('could not write')", 'the failure notice');
      await s.shot('save-failed');
      await s.open('Beta.md');
      await s.click('#open-trash');
      await s.until("!!document.querySelector('.trash-view')", 'the trash');
      await s.click('#close-vault');
      await s.until("!!document.querySelector('.dialog [data-choice=\"keep\"]')", 'the question before closing');
      await s.shot('close-vault-question');
      await s.click('.dialog [data-choice="keep"]');
      await s.click('.tab[data-id] .tab-label');
      check((await s.text()).includes(mine.trim()), 'the unsaved paragraph is still in its tab');
      check(!s.file('Alpha.md').includes(mine.trim()), 'the file could not take it');
      chattr(path.join(s.vault, 'Alpha.md'), false);
      await s.click('#buffer-notice .btn-primary');
      await s.until("!document.querySelector('#buffer-notice')", 'the notice gone after the retry');
      check(s.file('Alpha.md').includes(mine.trim()), 'the retry wrote the paragraph');
    },
  },
  {
    name: 'the window closed with unsaved text',
    async run(s) {
      await s.append(mine);
      await s.page.request({ window: 'close' });
      await loopEnded(s);
      check(s.file('Alpha.md').includes(mine.trim()), 'the paragraph was saved before the window closed');
      return 'ended';
    },
  },
  {
    name: 'the window closed while the note cannot be written',
    async run(s) {
      chattr(path.join(s.vault, 'Alpha.md'), true);
      await s.append(mine);
      await s.page.request({ window: 'close' });
      await s.until("document.querySelector('.dialog')?.textContent.includes('Alpha')", 'the question naming the note');
      await s.shot('close-window-question');
      await s.click('.dialog [data-choice="keep"]');
      equal((await s.page.request({ window: 'state' })).visible, true, 'the window stays');
      check((await s.text()).includes(mine.trim()), 'the paragraph stays');
      chattr(path.join(s.vault, 'Alpha.md'), false);
    },
  },
  {
    name: 'the note deleted by another program while it has unsaved text',
    async run(s) {
      await s.append(mine);
      fs.rmSync(path.join(s.vault, 'Alpha.md'));
      await s.until("document.querySelector('#buffer-notice')?.textContent.includes('no longer in the vault')", 'the notice');
      await s.shot('deleted-on-disk');
      check((await s.text()).includes(mine.trim()), 'the paragraph stays');
      await s.click('#buffer-notice .btn-primary');
      await s.until("document.querySelector('.editor-area .note-path')?.textContent === 'Alpha (recovered).md'", 'the new note');
      check(s.file('Alpha (recovered).md').includes(mine.trim()), 'the new note holds the text');
    },
  },
  {
    name: 'the note changed by another program, then Ctrl+S',
    async run(s) {
      await s.append(mine);
      fs.writeFileSync(path.join(s.vault, 'Alpha.md'), '# Alpha\n\nThe first line, edited elsewhere.\n');
      s.key('ctrl+s');
      await s.until("!!document.querySelector('#conflict [data-choice=\"mine\"]')", 'both versions');
      await s.shot('conflict');
      equal(s.file('Alpha.md'), '# Alpha\n\nThe first line, edited elsewhere.\n', 'the other program\'s text is untouched');
      await s.click('#conflict [data-choice="mine"]');
      await s.until("!document.querySelector('#conflict')", 'the choice taken');
      await s.until(`document.querySelector('#save-state')?.textContent === 'Saved'`, 'the save');
      check(s.file('Alpha.md').includes(mine.trim()), 'the chosen text is on disk');
    },
  },
];

for (const row of textLoss) {
  const s = await session(`loss-${textLoss.indexOf(row)}`, notes);
  try {
    await s.open('Alpha.md');
    const ended = await row.run(s);
    if (ended !== 'ended') await s.page.end();
  } catch (e) {
    console.error(`row: ${row.name}\n${s.page.state.stderr.slice(-3000)}`);
    throw e;
  }
  console.log(`ok: ${row.name}`);
}

// The editor's daily paths, one program for all.
{
  const s = await session('paths', {
    ...notes,
    'Projects/Harbour.md': '# Harbour\n\n- [ ] count the boats\n\nSee [[Alpha]] and [[Missing idea]].\n\n![[dot.png]]\n',
  });
  // A 2x2 PNG the note embeds by bare name.
  fs.writeFileSync(path.join(s.vault, 'Projects/dot.png'), Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGNwSNjxH4QZYAwATyQJXegAZ9QAAAAASUVORK5CYII=', 'base64'));
  const { until } = s;
  try {
    // A clean note changed on disk reloads, the caret where it was.
    await s.open('Alpha.md');
    await s.click('.cm-content');
    s.key('ctrl+Home', 'Down', 'Down', 'End');
    fs.writeFileSync(path.join(s.vault, 'Alpha.md'), '# Alpha\n\nThe first line.\n\nAdded elsewhere.\n');
    await until("document.querySelector('.cm-content')?.textContent.includes('Added elsewhere')", 'the reload');
    s.type(' Here.');
    await until("document.querySelector('.cm-content')?.textContent.includes('The first line. Here.')", 'typing where the caret was');

    // A move on disk: the tab follows the note.
    await until("document.querySelector('#save-state')?.textContent === 'Saved'", 'saved');
    // The watcher ignores the program's own write of a path for two seconds.
    await sleep(2500);
    fs.mkdirSync(path.join(s.vault, 'Moved'));
    fs.renameSync(path.join(s.vault, 'Alpha.md'), path.join(s.vault, 'Moved/Alpha.md'));
    await until("document.querySelector('.editor-area .note-path')?.textContent === 'Moved/Alpha.md'", 'the moved note');

    // Links: Ctrl+click follows, a missing note is made, "[[" completes.
    await s.open('Projects/Harbour.md');
    await s.click('.cm-wikilink[data-target="Alpha"]', 'ctrl');
    await until("document.querySelector('.editor-area .note-path')?.textContent === 'Moved/Alpha.md'", 'the linked note');
    await s.open('Projects/Harbour.md');
    await s.click('.cm-wikilink[data-target="Missing idea"]', 'ctrl');
    await until("document.querySelector('.editor-area .note-path')?.textContent === 'Missing idea.md'", 'the created note');
    check(fs.existsSync(path.join(s.vault, 'Missing idea.md')), 'the missing note exists now');
    await s.open('Projects/Harbour.md');
    await s.click('.cm-content');
    s.key('ctrl+End');
    s.type('\n[[Bet');
    await until("!!document.querySelector('.cm-tooltip-autocomplete li')", 'the completion');
    await s.shot('completion');
    // The list takes Enter only once it has been up for a moment (it ignores a key typed on).
    await sleep(300);
    s.key('Return');
    await until(`${DOC}?.endsWith('[[Beta]]')`, 'the completed link');
    // The image comes through the asset protocol.
    equal(await until("document.querySelector('.cm-image')?.complete && document.querySelector('.cm-image').naturalWidth", 'the image'), 2,
      'the embedded image is drawn');
    // A task box toggles the file's text.
    await s.click('.cm-task');
    await until(`${DOC}?.includes('- [x] count')`, 'the ticked task');
    await s.shot('editor');
    s.key('ctrl+e');
    await until("!!document.querySelector('.reading-view a.wikilink')", 'the reading view');
    await s.shot('reading');
    await s.click('.reading-view a.wikilink[data-target="Alpha"]');
    await until("document.querySelector('.editor-area .note-path')?.textContent === 'Moved/Alpha.md'", 'the note linked from the reading view');

    // The tree: one tab stop, arrow keys, Enter opens and the caret goes to the editor.
    s.key('ctrl+shift+e');
    await until("document.activeElement?.id === 'file-tree'", 'the tree focused');
    const second = await s.page.js("const rows = [...document.querySelectorAll('#file-tree .tree-row')]; const i = rows.findIndex((r) => r.classList.contains('note') && !r.dataset.path.includes('/')); window.__at = i; return rows[i].dataset.path");
    s.key('Home', ...Array(await s.page.js('return window.__at')).fill('Down'), 'Return');
    await until(`document.querySelector('.editor-area .note-path')?.textContent === ${JSON.stringify(second)} && document.activeElement?.classList.contains('cm-content')`, 'the first note at the top, focused');

    // Locks follow "vault://locks-changed".
    await s.page.js(`${pageBridge}
      const id = document.querySelector('.tree-row[data-path="Beta.md"]').dataset.id;
      await invoke('note_set_locked', { id, value: true });`);
    await s.page.emit('vault://locks-changed', null);
    await until("!!document.querySelector('.tree-row[data-path=\"Beta.md\"] .lock-mark')", 'the lock mark');

    // The trash: Undo restores; deleting for good and emptying ask once.
    await s.open('Beta.md');
    await s.click('.note-head .btn-quiet:last-child');
    await until("document.querySelector('.toast')?.textContent.includes('Moved “Beta” to the trash')", 'the Undo offer');
    check(!fs.existsSync(path.join(s.vault, 'Beta.md')), 'Beta is in the trash');
    await s.click('.toast .btn-link');
    await until("document.querySelector('.editor-area .note-path')?.textContent === 'Beta.md'", 'Beta back');
    check(fs.existsSync(path.join(s.vault, 'Beta.md')), 'Beta restored');
    await s.click('.note-head .btn-quiet:last-child');
    await s.open('Missing idea.md');
    await s.click('.note-head .btn-quiet:last-child');
    await s.click('#open-trash');
    await until("document.querySelectorAll('.trash-item').length === 2", 'two notes in the trash');
    await s.shot('trash');
    await s.click('.trash-item .btn-danger-quiet');
    await until("!!document.querySelector('.dialog')", 'the question');
    await s.click('.dialog [data-choice="cancel"]');
    equal(await s.page.js("return document.querySelectorAll('.trash-item').length"), 2, 'cancelled: both still there');
    await s.click('.trash-item .btn-danger-quiet');
    await until("!!document.querySelector('.dialog')", 'the question again');
    await s.click('.dialog [data-choice="ok"]');
    await until("document.querySelectorAll('.trash-item').length === 1", 'one note deleted for good');
    await s.click('.view-head .btn-danger-quiet');
    await s.click('.dialog [data-choice="ok"]');
    await until("document.querySelector('.trash-view')?.textContent.includes('The trash is empty')", 'the empty trash');
  } catch (e) {
    console.error(s.page.state.stderr.slice(-3000));
    throw e;
  }
  // Nothing unsaved: closing the vault asks nothing and leads back to the start page.
  await s.click('#close-vault');
  await until("!!document.querySelector('.onboarding .card')", 'the start page after closing the vault');
  // Nothing unsaved: the window closes at once.
  await s.page.request({ window: 'close' });
  await loopEnded(s);
  console.log('ok: daily paths');
}

// The smallest window: the views still fit.
if (process.env.VELLORAN_SHOTS) {
  const s = await session('small', notes, '720x480');
  await s.open('Alpha.md');
  await s.shot('editor');
  await s.click('#open-trash');
  await s.shot('trash');
  await s.page.end();
}
console.log('ok');
