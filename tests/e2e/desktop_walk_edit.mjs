// A writer's day in the real window: notes made, typed into at once, renamed, moved, trashed and
// restored, changed on disk while open, linked and locked, on a vault of a few hundred notes with
// nested folders and names in many scripts. Real keys and clicks (xdotool); each row of the table
// is one thing a person does and what must hold after it. Screenshots go to $VELLORAN_SHOTS.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, equal, linkRecorder, pageUntil, personAt, requirePrograms, windowEnv, windowSession } from './harness.mjs';

requirePrograms(['xvfb-run', 'xdotool']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-walk-edit-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
// Links out of the vault go to the desktop's handler: here a recorder, with no session bus.
const links = linkRecorder(root, ['https']);
const env = windowEnv(root, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}` });
const vault = path.join(root, 'Writing vault');

const write = (rel, text) => {
  const file = path.join(vault, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};
const FOLDERS = ['Projets/Été 2026', '日記/二月', '🌱 Garden', 'Inbox', 'Archive/Old ideas'];
for (let i = 0; i < 300; i++) write(`${FOLDERS[i % FOLDERS.length]}/Note ${i}.md`, `# Note ${i}\n\nwords of note ${i}\n`);
write('Café crème.md', '# Café crème\n\nSee [[東京 メモ]] and ![[Recipe card]].\n');
write('日記/二月/東京 メモ.md', '# 東京 メモ\n\n渋谷で会議。\n');
write('Recipe card.md', '# Recipe card\n\nflour, water, salt\n');
write('Inbox/Draft.md', '# Draft\n\nfirst line\n');
write('Inbox/Other.md', '# Other\n\nsecond note\n');
write('templates/Daily.md', '# {{title}}\n\nDate: {{date}}\n\n');

const shots = process.env.VELLORAN_SHOTS;
const page = windowSession(env, ['-a', '-s', '-screen 0 1400x900x24']);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = (expr, what) => page.js(pageUntil(expr, what));
const { keys, type, click: press, drag, placeWindow } = personAt(page, env);
const click = (selector, { button = 1, dx = null, mods = [] } = {}) => press(selector, button, dx, mods);
const snap = async (name) => {
  if (!shots) return;
  await sleep(200);
  await page.snapshot(path.join(shots, name));
};
// The open note's text as the editor holds it (the live preview hides parts of what it draws).
const DOC = "document.querySelector('.cm-holder:not([hidden]) .cm-content')?.cmTile?.root?.view?.state.doc.toString()";
const doc = () => page.js(`return ${DOC}`);
const file = (rel) => (fs.existsSync(path.join(vault, rel)) ? fs.readFileSync(path.join(vault, rel), 'utf8') : null);
const fileHas = async (rel, text, what) => {
  for (let i = 0; ; i++) {
    if (file(rel)?.includes(text)) return;
    check(i < 200, `${what}: ${rel} ends with ${JSON.stringify(file(rel)?.slice(-300))}, holding no ${JSON.stringify(text)}`);
    await sleep(50);
  }
};
const treeRow = (p) => `#file-tree .tree-row[data-path=${JSON.stringify(p)}]`;
const openPath = "document.querySelector('.editor-area .note-path')?.textContent";
const editorFocused = "document.activeElement?.classList.contains('cm-content')";
const saved = () => until("document.querySelector('#save-state')?.textContent === 'Saved'", 'the note saved');

// Opens a note by the switcher, as a person who knows its name does.
async function open(rel) {
  keys('ctrl+o');
  await until("!!document.querySelector('#finder .picker-input')", 'the switcher');
  type(rel.replace(/\.md$/, ''));
  await until(`document.querySelector('#finder .picker-option.active')?.textContent.includes(${JSON.stringify(path.basename(rel, '.md'))})`, `${rel} offered`);
  keys('Return');
  await until(`${openPath} === ${JSON.stringify(rel)} && ${editorFocused}`, `${rel} open with the keyboard in it`);
}

// Runs an action from the palette by typing its name, as a person does.
async function fromPalette(label) {
  keys('ctrl+p');
  type(label.toLowerCase());
  await until(`document.querySelector('#palette .picker-option.active')?.textContent.startsWith(${JSON.stringify(label)})`, label);
  keys('Return');
}

// Renames the open note in the tree's field, from the palette.
async function renameOpenNote(name) {
  await fromPalette('Rename note');
  await until("document.activeElement?.classList.contains('tree-input')", 'the rename field');
  keys('ctrl+a');
  type(name);
  keys('Return');
}

try {
  await until("!!document.querySelector('.onboarding .card')", 'the onboarding view');
  await placeWindow(1400, 900);
  await click('#open-vault-path');
  type(vault);
  keys('Return');
  await until("document.querySelectorAll('#file-tree .tree-row').length > 5", 'the tree');

  const cases = [
    ['a note from a template takes what is typed right after choosing it', async () => {
      keys('ctrl+shift+n');
      await until("!!document.querySelector('#template-list')", 'the templates');
      type('Trip plan');
      keys('Return');
      type('packing list');
      await until(`${openPath} === 'Trip plan.md'`, 'the new note');
      await until(`${DOC}?.includes('packing list') && ${editorFocused}`, 'the typed words in the new note');
      check((await doc()).startsWith('# Trip plan\n'), 'the template filled in');
      await fileHas('Trip plan.md', 'packing list', 'the typed words saved');
    }],
    ['a note made in a folder from the tree menu takes what is typed at once', async () => {
      await click(treeRow('日記'), { button: 3, dx: 60 });
      await until("!!document.querySelector('.context-menu')", 'the menu');
      await click('.context-menu .menu-item:nth-child(1)');
      type('night notes');
      await until(`${openPath} === '日記/Untitled.md' && ${DOC} === 'night notes'`, 'the new note with the words');
      await fileHas('日記/Untitled.md', 'night notes', 'the words saved');
    }],
    ['rename an open note with unsaved text in place: the tab and the text follow', async () => {
      await open('Inbox/Draft.md');
      keys('ctrl+End');
      type(' more');
      await renameOpenNote('Brouillon été');
      await until(`${openPath} === 'Inbox/Brouillon été.md'`, 'the tab on the new path');
      await until("document.querySelector('.tab.selected .tab-title')?.textContent === 'Brouillon été'", 'the tab title');
      await fileHas('Inbox/Brouillon été.md', 'first line\n more', 'the typed words under the new name');
      check(file('Inbox/Draft.md') === null, 'the old file is gone');
    }],
    ['drag the open note onto another folder: the tab follows and typing goes on into it', async () => {
      await until(`!!document.querySelector(${JSON.stringify(treeRow('Inbox/Brouillon été.md'))})`, 'the row');
      // The folder is above the part of the tree in view: scrolled to, as a person would.
      await page.js("document.querySelector('#file-tree').scrollTop = 0");
      await sleep(200);
      await drag(treeRow('Inbox/Brouillon été.md'), treeRow('🌱 Garden'));
      await until(`${openPath} === '🌱 Garden/Brouillon été.md'`, 'the tab on the moved path');
      await click('.cm-content .cm-line');
      keys('ctrl+End');
      type(' moved');
      await fileHas('🌱 Garden/Brouillon été.md', 'first line\n more moved', 'the words typed after the move');
      check(file('Inbox/Brouillon été.md') === null, 'nothing left behind');
    }],
    ['trash the open note, restore it from the trash: the text comes back', async () => {
      await saved();
      await fromPalette('Move note to trash');
      await until(`!document.querySelector('.tab[data-id] .tab-title') || ![...document.querySelectorAll('.tab-title')].some((t) => t.textContent === 'Brouillon été')`, 'the tab closed');
      check(file('🌱 Garden/Brouillon été.md') === null, 'the file went to the trash');
      await click('#open-trash');
      await until("[...document.querySelectorAll('.trash-item')].some((i) => i.textContent.includes('Brouillon été'))", 'the note in the trash');
      await snap('trash-1400x900.png');
      await click('.trash-item .btn-plain');
      await until("document.querySelector('.toast')?.textContent.includes('Restored')", 'the restore told');
      await fileHas('🌱 Garden/Brouillon été.md', 'first line\n more moved', 'the text back on disk');
      await click('.toast .btn-link');
      await until(`${openPath} === '🌱 Garden/Brouillon été.md'`, 'the restored note open');
      check((await doc()).includes('first line\n more moved'), 'the restored text in the editor');
    }],
    ['undo and redo across a save', async () => {
      await open('Inbox/Other.md');
      keys('ctrl+End');
      type(' typed');
      await saved();
      await fileHas('Inbox/Other.md', 'second note\n typed', 'the save');
      await click('.cm-content .cm-line');
      keys('ctrl+z');
      await until(`${DOC} === '# Other\\n\\nsecond note\\n'`, 'the words undone');
      await saved();
      await fileHas('Inbox/Other.md', 'second note\n', 'the undo saved');
      check(!file('Inbox/Other.md').includes('typed'), 'the undone words off the disk');
      keys('ctrl+shift+z');
      await until(`${DOC}?.includes('second note\\n typed')`, 'the words redone');
      await fileHas('Inbox/Other.md', 'second note\n typed', 'the redo saved');
    }],
    ['a large paste lands whole and is saved', async () => {
      const big = Array.from({ length: 4000 }, (_, i) => `line ${i} of the pasted text, ünïcødé 漢字 🎉`).join('\n');
      await click('.cm-content .cm-line');
      keys('ctrl+End', 'Return');
      await page.js(`const dt = new DataTransfer(); dt.setData('text/plain', ${JSON.stringify(big)});
        document.querySelector('.cm-content').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`);
      await until(`${DOC}?.endsWith(${JSON.stringify(big.slice(-60))})`, 'the pasted text');
      type(' end');
      await fileHas('Inbox/Other.md', big.slice(-60) + ' end', 'the pasted text saved with what followed');
      equal(file('Inbox/Other.md').split('\n').length, 4000 + 4, 'every pasted line');
    }],
    ['a note changed on disk while typing: the conflict shows, the keys typed on stay, mine is kept', async () => {
      await open('Recipe card.md');
      keys('ctrl+End');
      type('yeast');
      fs.writeFileSync(path.join(vault, 'Recipe card.md'), '# Recipe card\n\nflour, water, salt, sugar\n');
      await until("!!document.querySelector('#conflict .cm-merge-b')", 'both versions');
      type(' and oil');
      await until("document.querySelector('#conflict .cm-merge-b .cm-content')?.textContent.includes('yeast and oil')", 'the keys typed on, on my side');
      await snap('conflict-1400x900.png');
      await click('#conflict [data-choice="mine"]');
      await until("!document.querySelector('#conflict')", 'the choice taken');
      await fileHas('Recipe card.md', 'flour, water, salt\nyeast and oil', 'my version on disk');
      await until(editorFocused, 'the keyboard back in the note');
    }],
    ['edits on my side of a conflict survive another change on disk and a switch of tabs', async () => {
      keys('ctrl+End');
      type(' x');
      fs.writeFileSync(path.join(vault, 'Recipe card.md'), '# Recipe card\n\nrye\n');
      await until("!!document.querySelector('#conflict .cm-merge-b')", 'both versions');
      await click('#conflict .cm-merge-b .cm-content');
      keys('ctrl+End');
      type(' kept');
      fs.writeFileSync(path.join(vault, 'Recipe card.md'), '# Recipe card\n\nrye and barley\n');
      await until("document.querySelector('#conflict .cm-merge-a .cm-content')?.textContent.includes('rye and barley')", 'the newer disk text');
      check(await page.js("return document.querySelector('#conflict .cm-merge-b .cm-content').textContent.includes('x kept')"), 'my side keeps its edit');
      keys('ctrl+Tab');
      await until(`${openPath} !== 'Recipe card.md'`, 'another tab');
      await click('.tab.problem .tab-label');
      await until("!!document.querySelector('#conflict .cm-merge-b')", 'the conflict again');
      check(await page.js("return document.querySelector('#conflict .cm-merge-b .cm-content').textContent.includes('x kept')"), 'my side keeps its edit across tabs');
      await click('#conflict [data-choice="mine"]');
      await fileHas('Recipe card.md', 'yeast and oil x kept', 'my side on disk');
    }],
    ['typing [[ and a piece of a name in another script, then Enter, completes the link', async () => {
      await open('Café crème.md');
      keys('ctrl+End');
      type('[[東京');
      await until("document.querySelector('.cm-tooltip-autocomplete li[aria-selected]')?.textContent.includes('東京 メモ')", 'the suggestion');
      await snap('completion-1400x900.png');
      // The list takes Enter only once it has been up for a moment (it ignores a key typed on).
      await sleep(300);
      keys('Return');
      await until(`${DOC}?.endsWith('[[東京 メモ]]')`, 'the completed link');
    }],
    ['Ctrl+Enter in a link follows it; in a link to a missing note it makes that note', async () => {
      keys('Left', 'Left', 'Left', 'ctrl+Return');
      await until(`${openPath} === '日記/二月/東京 メモ.md' && ${editorFocused}`, 'the linked note, with the keyboard');
      equal(await doc(), '# 東京 メモ\n\n渋谷で会議。\n', 'no new line was put into the note the link left');
      keys('ctrl+End');
      type('[[Nowhere yet]]');
      keys('Left', 'ctrl+Return');
      await until(`${openPath} === 'Nowhere yet.md'`, 'the missing note made');
      check(fs.existsSync(path.join(vault, 'Nowhere yet.md')), 'the file exists');
      // Outside a link the keys keep the editor's own meaning.
      keys('ctrl+Return');
      await until(`${DOC} === '\\n'`, 'a new line in the empty note');
    }],
    ['backlinks and outgoing links stay current as the linking note is renamed', async () => {
      await open('日記/二月/東京 メモ.md');
      await click('#toggle-side-panel');
      await until("document.querySelector('#panel-backlinks')?.textContent.includes('Café crème')", 'the backlink');
      await open('Café crème.md');
      await until("[...document.querySelectorAll('#panel-outgoing .panel-title')].some((t) => t.textContent.includes('東京 メモ'))", 'the outgoing link');
      await renameOpenNote('Café noir');
      await until(`${openPath} === 'Café noir.md'`, 'renamed');
      await open('日記/二月/東京 メモ.md');
      await until("document.querySelector('#panel-backlinks')?.textContent.includes('Café noir') && !document.querySelector('#panel-backlinks').textContent.includes('Café crème')", 'the backlink under the new name');
      await snap('panel-1400x900.png');
      await click('#toggle-side-panel');
    }],
    ['a locked note is marked and still takes typing; unlocking clears the mark', async () => {
      await open('Inbox/Other.md');
      await fromPalette('Lock or unlock note');
      await until("!!document.querySelector('.tab.selected .lock-mark')", 'the lock on the tab');
      await click('.cm-content .cm-line');
      keys('ctrl+End');
      type(' while locked');
      await fileHas('Inbox/Other.md', ' end while locked', 'typing saved in the locked note');
      await fromPalette('Lock or unlock note');
      await until("!document.querySelector('.tab.selected .lock-mark')", 'the lock gone');
    }],
    ['a clean note deleted on disk closes its tab and says so', async () => {
      await open('Nowhere yet.md');
      await saved();
      await sleep(2500); // the watcher ignores the program's own write of a path for two seconds
      fs.rmSync(path.join(vault, 'Nowhere yet.md'));
      await until("![...document.querySelectorAll('.tab-title')].some((t) => t.textContent === 'Nowhere yet')", 'the tab closed');
      await until("document.querySelector('.toast')?.textContent.includes('was deleted outside')", 'the notice');
    }],
    ['typing at once after opening notes from the tree, switching quickly, lands in each note', async () => {
      const rows = ['🌱 Garden/Note 2.md', '🌱 Garden/Note 7.md', '🌱 Garden/Note 12.md'];
      keys('ctrl+shift+e');
      await until("document.activeElement?.id === 'file-tree'", 'the tree focused');
      keys('Home');
      await until("document.querySelector('#file-tree').scrollTop === 0", 'the tree at its top');
      for (const [i, rel] of rows.entries()) {
        await until(`!!document.querySelector(${JSON.stringify(treeRow(rel))})`, rel);
        await click(treeRow(rel), { dx: 80 });
        type(`quick${i} `);
        // The next click waits for the words: the window's mouse and key events travel in queues of
        // their own, so a click sent right behind the keys can overtake the last of them.
        await until(`${DOC}?.startsWith('quick${i} ')`, `the words typed into ${rel} shown`);
      }
      for (const [i, rel] of rows.entries()) await fileHas(rel, `quick${i} # Note`, `the words typed into ${rel}`);
      for (let k = 0; k < 6; k++) {
        keys('ctrl+Tab');
        type(`t${k}`);
      }
      // Each word is saved into one note once its note's autosave has run.
      const notes = ['Trip plan.md', '日記/Untitled.md', '🌱 Garden/Brouillon été.md', 'Inbox/Other.md', 'Recipe card.md', 'Café noir.md', '日記/二月/東京 メモ.md', ...rows];
      const holders = (k) => notes.filter((r) => file(r)?.includes(`t${k}`));
      for (let i = 0; [0, 1, 2, 3, 4, 5].some((k) => holders(k).length === 0) && i < 200; i++) await sleep(50);
      for (let k = 0; k < 6; k++) equal(holders(k).length, 1, `t${k} typed into one note: ${JSON.stringify(notes.map((r) => [r, file(r)?.slice(0, 60)]))}`);
    }],
    ['a web link in the reading view opens in the desktop\'s handler; a wikilink there opens its note', async () => {
      await open('Recipe card.md');
      keys('ctrl+End');
      type('\n[the bakery](https://example.org/bakery) and [[Trip plan]]');
      await saved();
      keys('ctrl+e');
      await until("!!document.querySelector('.reading-view a[href=\"https://example.org/bakery\"]')", 'the reading view');
      await click('.reading-view a[href="https://example.org/bakery"]');
      for (let i = 0; !links.opened().includes('https://example.org/bakery'); i++) {
        check(i < 200, `the handler got ${JSON.stringify(links.opened())}`);
        await sleep(50);
      }
      equal(await page.js(`return ${openPath}`), 'Recipe card.md', 'the window stays on the note');
      await click('.reading-view a.wikilink[data-target="Trip plan"]');
      await until(`${openPath} === 'Trip plan.md'`, 'the linked note');
    }],
    ['closing tabs leaves the keyboard in the tab in front, reading or not, and after the last on its row in the tree', async () => {
      // Only one note open, then a second one after it, read rather than edited.
      for (let n = await page.js("return document.querySelectorAll('.tab').length"); n > 1; n--) {
        const other = await page.js("return [...document.querySelectorAll('.tab')].find((t) => !t.querySelector('.tab-title').textContent.startsWith('Trip plan')).dataset.id");
        await click(`.tab[data-id=${JSON.stringify(other)}] .tab-close`);
        await until(`document.querySelectorAll('.tab').length === ${n - 1}`, 'a tab closed');
      }
      await open('Recipe card.md');
      keys('ctrl+e');
      await until("document.activeElement?.classList.contains('reading-view')", 'the keyboard in the reading view');
      await click('.tab:first-child .tab-label');
      await until(`${openPath} === 'Trip plan.md' && ${editorFocused}`, 'the first tab in front');
      keys('ctrl+w');
      await until(`${openPath} === 'Recipe card.md' && document.activeElement?.classList.contains('reading-view')`, 'the keyboard in the tab that took its place');
      keys('ctrl+e');
      await until(editorFocused, 'the keyboard back in the text');
      keys('ctrl+w');
      await until("document.querySelectorAll('.tab').length === 0", 'the last tab closed');
      await until(`document.activeElement?.id === 'file-tree' && document.querySelector('#file-tree .tree-row.cursor')?.dataset.path === 'Recipe card.md'`, 'the keyboard on the closed note\'s row');
      keys('Down', 'Return');
      await until(`${openPath} !== null && ${openPath} !== 'Recipe card.md'`, 'the row below opened by keys');
    }],
    ['trashing the only open note leaves the keyboard on the row that took its place in the tree', async () => {
      keys('ctrl+w');
      await open('Inbox/Other.md');
      const at = await page.js(`return document.querySelector(${JSON.stringify(treeRow('Inbox/Other.md'))})?.dataset.index`);
      check(at !== undefined, 'the note in the tree');
      await fromPalette('Move note to trash');
      await until("document.querySelectorAll('.tab').length === 0", 'the tab closed');
      await until(`document.activeElement?.id === 'file-tree' && !document.querySelector(${JSON.stringify(treeRow('Inbox/Other.md'))})`, 'the keyboard in the tree, the note gone from it');
      equal(await page.js("return document.querySelector('#file-tree .tree-row.cursor')?.dataset.index"), at, 'the cursor where the note was');
      // Delete in the tree trashes the note above: the cursor stays in that place too.
      keys('Up');
      await until(`document.querySelector('#file-tree .tree-row.cursor')?.dataset.index === '${Number(at) - 1}'`, 'the row above');
      const above = await page.js("return document.querySelector('#file-tree .tree-row.cursor.note')?.dataset.path");
      check(above, 'a note above');
      keys('Delete');
      await until(`!document.querySelector(${JSON.stringify(treeRow(above))})`, `${above} trashed`);
      // The note was not open: the notice still names it.
      const stem = path.basename(above, '.md');
      await until(`[...document.querySelectorAll('.toast-body')].some((t) => t.textContent.includes(${JSON.stringify(`Moved “${stem}” to the trash.`)}))`, 'the notice naming the note');
      equal(await page.js("return [document.activeElement?.id, document.querySelector('#file-tree .tree-row.cursor')?.dataset.index]"), ['file-tree', String(Number(at) - 1)], 'the keyboard on the row in that place');
    }],
    ['Down from the list filter goes to the first row, Up from the first row back to the filter', async () => {
      await click('.pane-tools .segmented button:nth-child(2)');
      await until("document.querySelectorAll('#sorted-list .note-row[data-id]').length > 5", 'the sorted list');
      await click('.list-filter-input');
      keys('Down');
      await until("document.activeElement?.id === 'sorted-list' && document.querySelector('#sorted-list .note-row.cursor')?.dataset.index === '0'", 'the first row');
      keys('Down', 'Up', 'Up');
      await until("document.activeElement?.classList.contains('list-filter-input')", 'the filter again');
    }],
    ['at the smallest window the list\'s order shows its whole label', async () => {
      await placeWindow(720, 480);
      await until("document.querySelector('.left-pane').getBoundingClientRect().width <= 210", 'the narrow pane');
      const fit = await page.js(`const s = document.querySelector('.sort-select'), cs = getComputedStyle(s);
        const c = document.createElement('canvas').getContext('2d');
        c.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
        const pane = s.closest('.left-pane').getBoundingClientRect(), b = s.getBoundingClientRect();
        return { need: Math.max(...[...s.options].map((o) => c.measureText(o.text).width)), have: s.clientWidth, inside: b.left >= pane.left && b.right <= pane.right };`);
      check(fit.have >= fit.need + 12 && fit.inside, `the order's menu is ${fit.have}px wide for a label of ${fit.need}px, inside the pane: ${fit.inside}`);
      await snap('list-720x480.png');
      await click('.pane-tools .segmented button:nth-child(1)');
      await placeWindow(1400, 900);
    }],
    ['a note renamed in the tree to a name that sorts higher up keeps its place on screen', async () => {
      const rel = '🌱 Garden/Note 292.md';
      await page.js("document.querySelector('#file-tree').scrollTop = 0");
      await until(`!!document.querySelector(${JSON.stringify(treeRow('🌱 Garden/Note 2.md'))})`, 'the folder open');
      // The row in the middle of the tree's view, as a person scrolls to it.
      const topOf = (p) => page.js(`const e = document.querySelector(${JSON.stringify(treeRow(p))}); return e ? Math.round(e.getBoundingClientRect().top) : null`);
      for (let k = 0; (await topOf(rel)) === null; k++) {
        check(k < 100, `${rel} not found in the tree`);
        await page.js("const t = document.querySelector('#file-tree'); t.scrollTop += t.clientHeight / 2");
        await sleep(60);
      }
      await page.js(`const t = document.querySelector('#file-tree'), e = document.querySelector(${JSON.stringify(treeRow(rel))});
        t.scrollTop += e.getBoundingClientRect().top - t.getBoundingClientRect().top - t.clientHeight / 2;`);
      await sleep(200);
      const before = await topOf(rel);
      await click(treeRow(rel), { dx: 80 });
      await until(`${openPath} === ${JSON.stringify(rel)}`, 'the note open');
      keys('ctrl+shift+e');
      await until("document.activeElement?.id === 'file-tree'", 'the tree focused');
      keys('F2');
      await until("document.activeElement?.classList.contains('tree-input')", 'the rename field');
      keys('ctrl+a');
      type('Note 150 sprout');
      keys('Return');
      await until(`!!document.querySelector(${JSON.stringify(treeRow('🌱 Garden/Note 150 sprout.md'))})`, 'the renamed row');
      await sleep(300);
      equal(await topOf('🌱 Garden/Note 150 sprout.md'), before, 'the renamed row where it was on screen');
      check(await page.js("return document.activeElement?.id === 'file-tree' && document.querySelector('#file-tree .tree-row.cursor')?.dataset.path === '🌱 Garden/Note 150 sprout.md'"), 'the keyboard on the renamed row');
    }],
  ];
  const failures = [];
  for (const [name, run] of cases) {
    try {
      await run();
      console.log(`ok: ${name}`);
    } catch (e) {
      failures.push(`${name}: ${e.message ?? e}`);
      await snap(`failed-${cases.findIndex((c) => c[0] === name)}.png`);
      keys('Escape');
    }
  }
  check(failures.length === 0, `\n${failures.join('\n')}`);

  // The note views at the smallest window, light and dark.
  if (shots) {
    await placeWindow(720, 480);
    for (const mode of ['light', 'dark']) {
      await fromPalette('Appearance and theme');
      await until(`!!document.querySelector('.segmented [data-mode="${mode}"]')`, 'the theme choice');
      await click(`.segmented [data-mode="${mode}"]`);
      await open('Café noir.md');
      await snap(`editor-720x480-${mode}.png`);
      keys('ctrl+End');
      type('[[Re');
      await sleep(400);
      await snap(`completion-720x480-${mode}.png`);
      keys('Escape', 'BackSpace', 'BackSpace', 'BackSpace', 'BackSpace');
      fs.writeFileSync(path.join(vault, 'Café noir.md'), `# Café noir\n\nchanged elsewhere in ${mode}\n`);
      type(' typed');
      await until("!!document.querySelector('#conflict .cm-merge-b')", 'both versions');
      await snap(`conflict-720x480-${mode}.png`);
      await click('#conflict [data-choice="theirs"]');
      keys('ctrl+shift+n');
      await until("!!document.querySelector('#template-list')", 'the templates');
      await snap(`template-720x480-${mode}.png`);
      keys('Escape');
    }
  }
} finally {
  await page.end();
}
console.log('ok');
