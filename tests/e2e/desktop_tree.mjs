// The left pane, the switcher, the search and the palette in the real window, driven as a person
// does: real keys and clicks (xdotool) on a vault of 3,000 notes in nested folders. Each row of
// the table is one thing a person does; screenshots of every view go to $VELLORAN_SHOTS when set.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, equal, pageBridge, pageUntil, personAt, requirePrograms, sql, windowEnv, windowSession } from './harness.mjs';

requirePrograms(['xvfb-run', 'xdotool']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-tree-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const env = windowEnv(root);
const vault = path.join(root, 'Big vault');

// 3,000 notes: 20 folders of 5 sub-folders of 30 notes, one empty folder, and the oldest note
// (by time on disk) deep inside.
const FOLDERS = 20;
const SUBS = 5;
const PER = 30;
const write = (rel, text, mtime) => {
  const file = path.join(vault, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  if (mtime) fs.utimesSync(file, mtime, mtime);
};
for (let f = 0; f < FOLDERS; f++) {
  for (let s = 0; s < SUBS; s++) {
    for (let n = 0; n < PER; n++) {
      const i = (f * SUBS + s) * PER + n;
      write(`Area ${f}/Topic ${s}/Note ${i}.md`, `# Note ${i}\n\nharbor words of note ${i}${i === 42 ? ' lighthouse keeper' : ''}\n`);
    }
  }
}
const oldest = 'Area 13/Topic 2/Oldest field notes.md';
write(oldest, '# Oldest field notes\n\nfrom long ago\n', new Date('2001-05-01T00:00:00Z'));
fs.mkdirSync(path.join(vault, 'Empty'));
const NOTES = FOLDERS * SUBS * PER + 1;
const FOLDER_COUNT = FOLDERS + FOLDERS * SUBS + 1;

const shots = process.env.VELLORAN_SHOTS;
const page = windowSession(env, ['-a', '-s', '-screen 0 1400x900x24']);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = (expr, what) => page.js(pageUntil(expr, what));
const { xdotool, keys, type, click, drag, placeWindow } = personAt(page, env);
const snap = async (name) => {
  if (!shots) return;
  await sleep(150);
  await page.snapshot(path.join(shots, name));
};
const exists = (rel) => fs.existsSync(path.join(vault, rel));
const idOf = (rel) => sql(dataDir(), `SELECT id FROM notes WHERE path = '${rel.replace(/'/g, "''")}' AND deleted_at IS NULL`)[0]?.id;
let data = null;
const dataDir = () => data;
const treeRow = (p) => `#file-tree .tree-row[data-path=${JSON.stringify(p)}]`;
const waitRow = (p) => until(`!!document.querySelector(${JSON.stringify(treeRow(p))})`, `the row ${p}`);

try {
  await until("!!document.querySelector('.onboarding .card')", 'the onboarding view');
  await placeWindow(1400, 900);

  // Opening: the folder typed into the onboarding field; progress shows at once.
  await click('#open-vault-path');
  type(vault);
  keys('Return');
  await until("!!document.querySelector('.progress-bar') || !!document.querySelector('#file-tree')", 'progress or the tree');
  await until("document.querySelectorAll('#file-tree .tree-row').length > 5", 'the tree');
  data = (await page.js(`${pageBridge} return (await invoke('vault_status')).workspace_dir;`));
  await snap('tree-1400x900.png');

  const cases = [
    ['every folder and note is reachable in the tree with the keyboard', async () => {
      // A click on the first folder opens it; Left closes it again.
      await click('#file-tree .tree-row');
      keys('Home', 'Left');
      // Right opens a closed folder and steps into an open one; Down goes on by one row: together
      // they walk the whole tree row by row, opening every folder as they reach it. So when the
      // walk ends on the last row with every folder open, it has been on every row.
      const rows = NOTES + FOLDER_COUNT;
      // Keys are sent a few at a time, each batch once the page has had the one before: X drops
      // keys that pile up faster than the page takes them.
      await page.js("window.__downs = 0; window.addEventListener('keydown', (e) => { if (e.key === 'ArrowDown') window.__downs++; }, true);");
      const BATCH = 50;
      for (let sent = 0; sent < rows; sent += BATCH) {
        xdotool('key', '--delay', '2', ...Array(BATCH).fill(['Right', 'Down']).flat());
        await until(`window.__downs >= ${sent + BATCH}`, 'the keys');
      }
      await until(`document.querySelector('#file-tree').getAttribute('aria-activedescendant') === 'tree-row-${rows - 1}'`, 'the cursor on the last row');
      equal(await page.js("return parseInt(document.querySelector('#file-tree .tree-inner').style.height) / 28"), rows, 'rows of the open tree');
      equal(await page.js("return document.querySelector('#file-tree .tree-row.cursor .tree-name').textContent"), 'Empty', 'the last row (the empty folder, after the areas)');
      const open = await page.js("return [...document.querySelectorAll('#file-tree .tree-row.folder')].every((r) => r.getAttribute('aria-expanded') === 'true')");
      check(open, 'every folder in view is open');
      await snap('tree-walked-1400x900.png');
    }],
    ['a row pressed right after a fling is the row it shows', async () => {
      // Rows flown past in a fling leave their ids and paths for later; a press reads them at once.
      const pressed = await page.js(`
        const el = document.querySelector('#file-tree');
        for (let k = 1; k <= 8; k++) {
          el.scrollTop = (el.scrollHeight - el.clientHeight) * (0.9 - k * 0.1);
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        }
        const mid = el.getBoundingClientRect().top + el.clientHeight / 2;
        const row = [...el.querySelectorAll('.tree-row.note')].find((r) => Math.abs(r.getBoundingClientRect().top + 14 - mid) < 14);
        row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
        row.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
        row.click();
        return row.querySelector('.tree-name').textContent;`);
      await until(`document.querySelector('#file-tree .tree-row.open .tree-name')?.textContent === ${JSON.stringify(pressed)}`, 'the pressed note open');
      // Once the fling is over, every row in the page says what it shows.
      await sleep(300);
      const wrong = await page.js(`return [...document.querySelectorAll('#file-tree .tree-row')].filter((r) => {
        const name = r.querySelector('.tree-name').textContent;
        return r.getAttribute('aria-label') !== name || !r.dataset.path.endsWith(r.classList.contains('note') ? '/' + name + '.md' : name)
          || r.id !== 'tree-row-' + r.dataset.index;
      }).map((r) => r.outerHTML.slice(0, 200));`);
      equal(wrong.length, 0, `rows at odds with their names after a fling: ${wrong.join('\n')}`);
      await page.js("document.querySelector('#file-tree').focus()");
    }],
    ['drag a note onto a folder', async () => {
      keys('Home');
      await until("document.querySelector('#file-tree').scrollTop === 0", 'the tree at its top');
      await sleep(300);
      await waitRow('Area 0/Topic 0/Note 0.md');
      await drag(treeRow('Area 0/Topic 0/Note 0.md'), treeRow('Area 0'));
      await waitRow('Area 0/Note 0.md');
      check(exists('Area 0/Note 0.md') && !exists('Area 0/Topic 0/Note 0.md'), 'the note moved on disk');
    }],
    ['drag a folder into another folder', async () => {
      // Topic 0 closed, Topic 1 comes right below it.
      keys('Home');
      await until("document.querySelector('#file-tree').scrollTop === 0", 'the tree at its top');
      await sleep(300);
      await click(treeRow('Area 0/Topic 0'), 1, 60);
      await until(`document.querySelector(${JSON.stringify(treeRow('Area 0/Topic 0'))})?.getAttribute('aria-expanded') === 'false'`, 'Topic 0 closed');
      await drag(treeRow('Area 0/Topic 1'), treeRow('Area 0/Topic 0'));
      await waitRow('Area 0/Topic 0/Topic 1');
      check(exists('Area 0/Topic 0/Topic 1/Note 30.md'), 'the folder moved on disk with its notes');
    }],
    ['the switcher opens the oldest note by a piece of its name', async () => {
      keys('ctrl+o');
      await until("!!document.querySelector('#finder .picker-input')", 'the switcher');
      type('oldest fie');
      await until("document.querySelector('#finder .picker-option.active')?.textContent.includes('Oldest field notes')", 'the match');
      await snap('switcher-1400x900.png');
      keys('Return');
      await until("document.querySelector('.cm-content')?.textContent.includes('from long ago')", 'the oldest note in the editor');
      await until("document.activeElement?.classList.contains('cm-content')", 'the keyboard in the editor after the switcher');
    }],
    ['the open note starred from the palette shows under Starred', async () => {
      // Typed at once, as a person does: the keys are the palette's query, none reach the note.
      keys('ctrl+p');
      type('star or unstar');
      await until("document.querySelector('#palette .picker-input')?.value === 'star or unstar'", 'the whole query in the palette');
      await until("document.querySelector('.picker-option.active')?.textContent.includes('Star or unstar note')", 'the action');
      keys('Return');
      await until("document.querySelector('.starred')?.textContent.includes('Oldest field notes')", 'the note under Starred');
      equal(sql(dataDir(), `SELECT starred FROM notes WHERE id = '${idOf(oldest)}'`)[0]?.starred, 1, 'the star in the index');
    }],
    ['search shows keyword hits highlighted as you type', async () => {
      keys('ctrl+k');
      await until("!!document.querySelector('#finder .picker-input')", 'the search');
      type('lighthouse');
      await until("document.querySelector('#finder .picker-option.hit mark')?.textContent.toLowerCase() === 'lighthouse'", 'a highlighted hit');
      equal(await page.js("return document.querySelector('#finder .picker-option.hit .picker-title').textContent"), 'Note 42', 'the hit');
      check(await page.js("return !!document.querySelector('#meaning-off')"), 'the hint that meaning search is off');
      await snap('search-1400x900.png');
    }],
    ['a query the language cannot read is underlined where it stands', async () => {
      type(' created>2024-13-45');
      // Each keystroke's query is read again; the last one's wrong part is underlined.
      await until("document.querySelector('#finder .query-error')?.textContent === 'created>2024-13-45'", 'the underlined part');
      check((await page.js("return document.querySelector('#query-problem').textContent")).includes('YYYY-MM-DD'), 'the sentence');
      await snap('search-error-1400x900.png');
      keys('Escape');
      await until("!document.querySelector('#finder')", 'the search closed');
    }],
    ['the palette lists every action with its shortcut', async () => {
      keys('ctrl+p');
      await until("!!document.querySelector('#palette .picker-input')", 'the palette');
      const listed = await page.js("return [...document.querySelectorAll('#palette .picker-option')].map((o) => o.textContent)");
      for (const [label, shortcut] of [['New note', 'Ctrl+N'], ['Save note', 'Ctrl+S'], ['Go to note…', 'Ctrl+O'], ['Search notes', 'Ctrl+K'],
        ['Command palette', 'Ctrl+P'], ['Focus next pane', 'F6'], ['Rename note', ''], ['Move note to folder…', ''], ['New folder', ''],
        ['Star or unstar note', ''], ['Lock or unlock note', ''], ['Open trash', ''], ['Close vault', '']]) {
        check(listed.includes(label + shortcut), `palette row ${label} ${shortcut}: ${listed}`);
      }
      equal(new Set(listed).size, listed.length, 'each action once');
      await snap('palette-1400x900.png');
      keys('Escape');
    }],
    ['rename by the palette: the tree field takes the new name, the tab follows', async () => {
      const id = idOf(oldest);
      keys('ctrl+p');
      await until("!!document.querySelector('#palette .picker-input')", 'the palette');
      type('rename note');
      keys('Return');
      await until("document.activeElement?.classList.contains('tree-input')", 'the rename field');
      keys('ctrl+a');
      type('Ancient notes');
      keys('Return');
      await waitRow('Area 13/Topic 2/Ancient notes.md');
      check(exists('Area 13/Topic 2/Ancient notes.md') && !exists(oldest), 'the file renamed on disk');

      equal(idOf('Area 13/Topic 2/Ancient notes.md'), id, 'the note keeps its id');
      await until("document.querySelector('.tab.selected .tab-title')?.textContent === 'Ancient notes'", 'the tab title');
    }],
    ['move by the palette into another folder', async () => {
      keys('ctrl+p');
      type('move note to folder');
      keys('Return');
      await until("!!document.querySelector('#move-to .picker-input')", 'the folder chooser');
      type('area 2/topic 4');
      await until("document.querySelector('#move-to .picker-option.active')?.textContent === 'Area 2/Topic 4'", 'the folder');
      keys('Return');
      await waitRow('Area 2/Topic 4/Ancient notes.md');
      check(exists('Area 2/Topic 4/Ancient notes.md'), 'the file moved on disk');
    }],
    ['a rename given up with Escape leaves every row its name', async () => {
      const note = 'Area 2/Topic 4/Note 420.md';
      await waitRow(note);
      await click(treeRow(note), 1, 60);
      await page.js("document.querySelector('#file-tree').focus()");
      keys('F2');
      await until("document.activeElement?.classList.contains('tree-input')", 'the rename field');
      keys('Escape');
      await until("!document.querySelector('#file-tree .tree-input')", 'the field gone');
      equal(await page.js("return [...document.querySelectorAll('#file-tree .tree-name')].filter((n) => n.hidden || !n.textContent).length"), 0,
        'rows without a name shown');
    }],
    ['lock a folder from its context menu', async () => {
      await page.js("document.querySelector('#file-tree').focus()");
      keys('Home', 'Left');
      await until("document.querySelector('#file-tree').scrollTop === 0", 'the tree at its top');
      await sleep(300);
      await click(treeRow('Area 1'), 3, 60);
      await until("!!document.querySelector('.context-menu')", 'the menu');
      await snap('menu-1400x900.png');
      await click('.context-menu .menu-item:nth-child(6)');
      await until("document.querySelector(" + JSON.stringify(treeRow('Area 1')) + ")?.getAttribute('aria-label') === 'Area 1, locked'", 'the lock mark');
      equal((await page.js(`${pageBridge} return await invoke('vault_locks');`)).folder_paths, ['Area 1'], 'the locked folder');
    }],
    ['a new folder from the context menu, renamed with F2, deleted with Delete', async () => {
      await click(treeRow('Area 0'), 3, 60);
      await until("!!document.querySelector('.context-menu')", 'the menu');
      await click('.context-menu .menu-item:nth-child(2)');
      await until("document.activeElement?.classList.contains('tree-input')", 'the name field');
      type('Drafts');
      keys('Return');
      await waitRow('Area 0/Drafts');
      check(fs.statSync(path.join(vault, 'Area 0/Drafts')).isDirectory(), 'the folder on disk');
      keys('F2');
      await until("document.activeElement?.classList.contains('tree-input')", 'the rename field');
      keys('ctrl+a');
      type('Ideas');
      keys('Return');
      await waitRow('Area 0/Ideas');
      check(exists('Area 0/Ideas') && !exists('Area 0/Drafts'), 'the folder renamed on disk');
      keys('Delete');
      await until("!!document.querySelector('.dialog [data-choice=ok]')", 'the question');
      await click('.dialog [data-choice=ok]');
      await until(`!document.querySelector(${JSON.stringify(treeRow('Area 0/Ideas'))})`, 'the folder gone from the tree');
      check(!exists('Area 0/Ideas'), 'the folder deleted on disk');
    }],
    ['New note puts the keyboard in the editor, with what was typed at once; F6 goes from pane to pane', async () => {
      // From inside the open note, where the keys would otherwise stay while the new one is made.
      const before = await page.js("return document.querySelector('.editor-area')?.dataset.id ?? null");
      await click('.cm-content');
      await until("document.activeElement?.classList.contains('cm-content')", 'the keyboard in the open note');
      keys('ctrl+n');
      type('fresh words');
      await until("document.activeElement?.classList.contains('cm-content')", 'focus in the new note');
      await until("document.querySelector('.cm-content').textContent.includes('fresh words')", 'the words in the new note');
      check(await page.js(`return document.querySelector('.editor-area').dataset.id !== ${JSON.stringify(before)}`), 'a new note in the editor');
      equal(fs.readFileSync(path.join(vault, 'Area 2/Topic 4/Ancient notes.md'), 'utf8'), '# Oldest field notes\n\nfrom long ago\n', 'the note open behind the palette and Ctrl+N left as it was');
      // A key reaches the page after xdotool returns: wait for the focus to move.
      keys('F6');
      await until("document.activeElement?.id === 'file-tree'", 'F6 from the editor to the tree');
      keys('F6');
      await until("document.activeElement?.classList.contains('cm-content')", 'F6 from the tree to the editor');
    }],
    ['the sorted list and the tags', async () => {
      await click('.segmented button:nth-child(2)');
      await until("document.querySelectorAll('#sorted-list .note-row[data-id]').length > 5", 'the sorted list');
      await snap('list-1400x900.png');
      // The list narrowed by the query language: a folder and an order, then a line it cannot
      // read, which says why, then Escape for every note again.
      const shown = "[...document.querySelectorAll('#sorted-list .note-row[data-id]')]";
      await click('.list-filter-input');
      type('folder:"Area 13/Topic 2" sort:title limit:3');
      await until(`${shown}.map((r) => r.querySelector('.note-row-title').textContent).join('|') === 'Note 2010|Note 2011|Note 2012'`, 'the filtered list');
      await snap('list-filtered-1400x900.png');
      keys('ctrl+a');
      type('words>many');
      await until("document.querySelector('.list-filter-problem')?.textContent.includes('whole number')", 'the filter\'s problem');
      keys('Escape');
      await until(`!document.querySelector('.list-filter-problem') && ${shown}.length > 5 && document.querySelector('.list-filter-input').value === ''`, 'every note again');
      await click('.segmented button:nth-child(1)');
      await click('.tags .section-head');
      await until("document.querySelectorAll('.tag-row').length === 0 && !!document.querySelector('.tags .list-message')", 'no tags in this vault');
    }],
  ];
  const failures = [];
  for (const [name, run] of cases) {
    try {
      await run();
    } catch (e) {
      failures.push(`${name}: ${e.message ?? e}`);
      keys('Escape');
    }
  }
  check(failures.length === 0, `\n${failures.join('\n')}`);

  // The small window: every view laid out at the minimum size.
  if (shots) {
    await page.request({ window: 'move', width: 720, height: 480 });
    await sleep(400);
    await snap('tree-720x480.png');
    keys('ctrl+k');
    type('harbor');
    await sleep(600);
    await snap('search-720x480.png');
    keys('Escape');
    keys('ctrl+p');
    await sleep(300);
    await snap('palette-720x480.png');
    keys('Escape');
  }
} finally {
  await page.end();
}
console.log('ok');
