// A day with the views around the notes, in the real window (Xvfb) with real keys (xdotool), on a
// vault of a few hundred notes in nested folders with Unicode names, links and tags: each row is
// one thing a person does and what must hold after it (where the keyboard is, what shows).
// Pictures of the views are kept in $VELLORAN_SHOTS when that is set.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir, check, equal, pageUntil, programBeside, requirePrograms, sql, tinyModel, windowEnv, windowSession } from './harness.mjs';

requirePrograms(['xvfb-run', 'xdotool']);
const { model, tokenizer } = tinyModel();

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-walkviews-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const vault = path.join(root, 'Walk views');
const folders = ['', 'Projects/Alpha', 'Projects/Beta/Deep', 'Journal/2026', 'Résumés', 'Ideas/Über'];
const stems = ['Note', 'Café', 'Plan', 'Ölweg'];
const notes = Array.from({ length: 240 }, (_, i) => [folders[i % folders.length], `${stems[i % stems.length]} ${i}`]);
notes.forEach(([folder, name], i) => {
  const file = path.join(vault, folder, `${name}.md`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const link = notes[(i * 7 + 3) % notes.length][1];
  fs.writeFileSync(file, `---\ntags: [${['work', 'home', 'idea'][i % 3]}]\n---\n# ${name}\n\nAbout ${['bread', 'gardens', 'rockets'][i % 3]}, see [[${link}]].\n`);
});

// The program beside the tiny embedding model, so that the search also looks for notes by meaning.
const { program } = programBeside(path.join(root, 'app'), 'window_driver', { model, tokenizer });
const env = windowEnv(root);
const page = windowSession(env, ['-a', '-s', '-screen 0 1400x900x24'], program);
const dataDir = spawnSync(path.join(binDir, 'vault_data_dir'), [vault], { env, encoding: 'utf8' }).stdout.trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => {
  const r = spawnSync('xdotool', args.map(String), { env: { ...env, ...page.display, LC_ALL: 'C.UTF-8' }, encoding: 'utf8', timeout: 20000 });
  check(r.status === 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
};
const key = (...combos) => combos.forEach((c) => xdo('key', '--clearmodifiers', c));
const type = (text) => xdo('type', '--delay', 8, text);
const waitFor = (expr, what) => page.js(pageUntil(expr, what));
// What holds the keyboard, as "tag.class" and its label, or "body".
const focusExpr = `(() => { const e = document.activeElement; if (!e || e === document.body) return 'body';
  return e.tagName.toLowerCase() + '.' + [...e.classList].join('.') + (e.getAttribute('aria-label') ? ' ' + e.getAttribute('aria-label') : ''); })()`;
const focusIs = (want, what) => waitFor(`${focusExpr}.startsWith(${JSON.stringify(want)}) && ${focusExpr}`, `${what} (the keyboard at ${want})`);
const trashTitles = () => page.js("return [...document.querySelectorAll('.trash-title')].map((e) => e.textContent)");
async function waitForFile(file, test, what) {
  for (let i = 0; i < 200; ++i) {
    if (fs.existsSync(file) && test(fs.readFileSync(file, 'utf8'))) return;
    await sleep(50);
  }
  check(false, `timed out waiting for ${what}`);
}
const focusedTrashRow = "document.activeElement?.closest('.trash-item')?.querySelector('.trash-title')?.textContent";

// Ctrl+P, the plain name, Enter on the action found first; `leaves` when the page goes with it.
async function palette(name, action, { leaves = false } = {}) {
  key('ctrl+p');
  await waitFor("!!document.querySelector('#palette .picker-input')", 'the palette');
  type(name);
  await waitFor(`document.querySelector('#palette .picker-option.active .picker-title')?.dataset.action === ${JSON.stringify(action)}`, `"${name}" in the palette`);
  key('Return');
  if (!leaves) await waitFor("!document.querySelector('#palette')", 'the palette closed');
}
async function openByName(name) {
  key('ctrl+o');
  await waitFor("!!document.querySelector('#finder .picker-input')", 'the switcher');
  type(name);
  await waitFor(`document.querySelector('#finder .picker-option.active .picker-title')?.textContent === ${JSON.stringify(name)}`, `${name} in the switcher`);
  key('Return');
  await waitFor(`document.querySelector('.note-title')?.textContent === ${JSON.stringify(name)} && !!document.activeElement?.closest('.cm-editor')`, `${name} open`);
}
async function trash(name) {
  await openByName(name);
  await palette('move note to trash', 'note.trash');
  await waitFor(`!document.querySelector('.tree-row[data-path$=${JSON.stringify(`${name}.md`)}]') && !document.querySelector('#palette')`, `${name} gone`);
}
async function shot(name) {
  if (!process.env.VELLORAN_SHOTS) return;
  await page.snapshot(path.join(process.env.VELLORAN_SHOTS, `walk-views-${name}.png`));
}

// Each row: what a person does, then what must hold.
const rows = [
  ['types the vault\'s path on the start page as it comes up, and Enter: the notes take the keyboard', async () => {
    await waitFor("!!document.querySelector('#open-vault-path')", 'the start page');
    await focusIs('input.input.grow Folder to open', 'the folder field');
    type(vault);
    key('Return');
    await waitFor("document.querySelector('.status-bar')?.innerText.includes('240 notes')", 'the vault open');
    await waitFor("!!document.activeElement?.closest('.left-pane .tree, .left-pane .note-list')", 'the keyboard in the notes');
  }],
  ['opens the settings by their key before any note and leaves them with Escape: the notes list takes the keyboard', async () => {
    key('ctrl+comma');
    await waitFor("!!document.querySelector('.settings-view')", 'the settings');
    key('Escape');
    await waitFor("!document.querySelector('.settings-view') && !!document.activeElement?.closest('.left-pane')", 'the notes list');
  }],
  ['searches for a word no note holds: the search never says nothing matches while it still looks by meaning, nor that what it finds holds the word', async () => {
    await waitFor("document.querySelector('.status-bar')?.innerText.includes('Meaning search ready')", 'the meaning index');
    await page.js(`window.__saidNoMatch = false;
      new MutationObserver(() => { if (document.querySelector('#finder')?.innerText.includes('No note matches.')) window.__saidNoMatch = true; })
        .observe(document.body, { subtree: true, childList: true, characterData: true });`);
    key('ctrl+k');
    await waitFor("!!document.querySelector('#finder .picker-input')", 'the search');
    type('zzqx');
    await waitFor("document.querySelector('#finder .picker-input').value === 'zzqx' && !!document.querySelector('#finder .by-meaning')", 'notes close in meaning');
    equal(await page.js('return window.__saidNoMatch'), false, 'the search said no note matches before its meaning results');
    // None of them holds the word.
    equal(await page.js("return [...document.querySelectorAll('#finder .picker-group')].map((e) => e.textContent)"), ['Close in meaning'], 'the group of notes found by meaning alone');
    key('Escape');
  }],
  ['shows the tags from the palette: the tag filter takes the keyboard', async () => {
    await openByName('Plan 2');
    await palette('show tags', 'tree.tags');
    await focusIs('input.input.tag-filter', 'the tag filter');
    type('ho');
    await waitFor("[...document.querySelectorAll('.tag-row .tag-name')].map((e) => e.textContent).join() === '#home'", 'the tags filtered');
    key('Return');
    await waitFor("document.querySelector('#finder .picker-input')?.value === 'tag:home '", 'the search for the tag');
    await shot('tag-search-1400');
    key('Escape');
  }],
  ['trashes three notes and opens the trash from the palette: its newest entry takes the keyboard', async () => {
    await trash('Note 0');
    // The trash as it last showed is not where the keyboard goes: the list read afresh is.
    await palette('open trash', 'view.trash');
    await waitFor("!!document.querySelector('.trash-view')", 'the trash');
    key('Escape');
    await trash('Plan 2');
    await trash('Café 1');
    await palette('open trash', 'view.trash');
    await waitFor(`(${focusedTrashRow}) === 'Café 1'`, 'the newest entry holding the keyboard');
    equal(await trashTitles(), ['Café 1', 'Plan 2', 'Note 0'], 'the trash, newest first');
    await shot('trash-1400');
  }],
  ['deletes the first entry for good with the keys: the next entry takes the keyboard', async () => {
    key('Tab', 'Return');
    await waitFor("document.querySelector('#dialog-title')?.textContent === 'Delete for good?'", 'the question');
    key('Tab', 'Return');
    await waitFor(`(${focusedTrashRow}) === 'Plan 2'`, 'the next entry');
    equal(await trashTitles(), ['Plan 2', 'Note 0'], 'the trash after the delete');
    check(!fs.existsSync(path.join(vault, 'Café 1.md')), 'the deleted note is gone from the disk');
  }],
  ['restores the last entry with Enter: the keyboard stays in the trash', async () => {
    key('Tab', 'Tab');
    await waitFor(`(${focusedTrashRow}) === 'Note 0'`, 'the last entry');
    key('Return');
    await waitFor(`(${focusedTrashRow}) === 'Plan 2'`, 'the entry before it');
    equal(await trashTitles(), ['Plan 2'], 'the trash after the restore');
    check(fs.existsSync(path.join(vault, 'Note 0.md')), 'the restored note back on the disk');
  }],
  ['leaves the trash with Escape, every note it opened being trashed: the notes list takes the keyboard', async () => {
    key('Escape');
    await waitFor("!document.querySelector('.trash-view') && !!document.activeElement?.closest('.left-pane')", 'the notes list');
  }],
  ['opens the trash by its button with a note open and leaves it with Escape: the note takes the keyboard', async () => {
    await openByName('Note 8');
    await page.js("document.querySelector('#open-trash').click()");
    await waitFor(`(${focusedTrashRow}) === 'Plan 2'`, 'the entry');
    key('Escape');
    await waitFor("!document.querySelector('.trash-view') && !!document.activeElement?.closest('.cm-editor')", 'the editor');
  }],
  ['opens the history of a note never saved: the way back holds the keyboard, Escape takes it', async () => {
    await openByName('Note 4');
    key('ctrl+shift+h');
    await waitFor("document.querySelector('.history-view')?.innerText.includes('No versions yet')", 'the empty history');
    await focusIs('button.btn.btn-plain', 'the way back');
    key('Return');
    await waitFor("!document.querySelector('.history-view') && !!document.activeElement?.closest('.cm-editor')", 'back in the note');
  }],
  ['opens the history of the one open note and closes the note by its tab\'s button: the way back to the notes holds the keyboard, Return takes it there', async () => {
    for (let open = await page.js("return document.querySelectorAll('.tab-label').length"); open > 0; open--) {
      key('ctrl+w');
      await waitFor(`document.querySelectorAll('.tab-label').length === ${open - 1}`, 'a tab closed');
    }
    await openByName('Note 20');
    key('ctrl+shift+h');
    await focusIs('button.btn.btn-plain', 'the way back to the note');
    key('shift+Tab');
    await focusIs('button.tab-close', 'the button closing the tab');
    key('Return');
    await waitFor("document.querySelector('.history-view')?.innerText.includes('Open a note to see its versions.')", 'the history with no note');
    await focusIs('button.btn.btn-plain', 'the way back to the notes');
    await shot('history-no-note-1400');
    key('Return');
    await waitFor("!document.querySelector('.history-view') && !!document.activeElement?.closest('.left-pane .tree, .left-pane .note-list')", 'the keyboard in the notes');
  }],
  ['types a name without its accents in the switcher: the accented note comes first, its letters marked, and Enter opens it', async () => {
    key('ctrl+o');
    await waitFor("!!document.querySelector('#finder .picker-input')", 'the switcher');
    type('olweg 3');
    await waitFor("document.querySelector('#finder .picker-input').value === 'olweg 3' && document.querySelector('#finder .picker-option.active .picker-title')?.textContent === 'Ölweg 3'", 'Ölweg 3 first');
    equal(await page.js("return [...document.querySelectorAll('#finder .picker-option.active .picker-title mark')].map((m) => m.textContent)"), ['Ölweg', '3'], 'the marked letters');
    await shot('switcher-accents-1400');
    key('Return');
    await waitFor("document.querySelector('.note-title')?.textContent === 'Ölweg 3' && !!document.activeElement?.closest('.cm-editor')", 'Ölweg 3 open');
  }],
  ['moves into the side panel with F6 and closes it by its key: the note takes the keyboard', async () => {
    await openByName('Note 16');
    key('ctrl+alt+b');
    await waitFor("!!document.querySelector('.side-panel')", 'the side panel');
    key('F6');
    await waitFor("!!document.activeElement?.closest('.side-panel')", 'the keyboard in the side panel');
    key('ctrl+alt+b');
    await waitFor("!document.querySelector('.side-panel') && !!document.activeElement?.closest('.cm-editor')", 'the editor');
  }],
  ['restores an older version of a note with the keys alone: the versions keep the keyboard', async () => {
    const file = path.join(vault, 'Note 12.md');
    const first = fs.readFileSync(file, 'utf8');
    await openByName('Note 12');
    for (const [line, age] of [['One more line.', true], ['And another.', false]]) {
      key('ctrl+End', 'Return');
      type(line);
      key('ctrl+s');
      await waitForFile(file, (t) => t.includes(line), `the save of "${line}"`);
      // A save within minutes of the last version adds none: the first one is made older.
      if (age) sql(dataDir, 'UPDATE note_history SET saved_at = saved_at - 600');
    }
    key('ctrl+shift+h');
    await waitFor("document.querySelectorAll('#history-list .key-item').length === 2 && document.activeElement?.id === 'history-list'", 'two versions');
    key('Down', 'Return', 'Tab');
    await focusIs('button.btn.btn-primary', 'the restore button');
    key('Return');
    await waitFor("document.querySelector('#dialog-title')?.textContent.startsWith('Restore')", 'the question');
    key('Tab', 'Return');
    await waitForFile(file, (t) => t === first, 'the restored text');
    await waitFor("document.querySelector('#restore-version')?.disabled && document.activeElement?.id === 'history-list'", 'the versions holding the keyboard');
    await shot('history-restored-1400');
    key('Escape');
    await waitFor("!document.querySelector('.history-view') && !!document.activeElement?.closest('.cm-editor')", 'back in the note');
  }],
  ['gives the graph view a shortcut of their own with the keys and restarts the program: the shortcut still opens the graph', async () => {
    key('ctrl+comma');
    await waitFor("!!document.querySelector('#settings-nav [data-section=shortcuts]')", 'the settings');
    await page.js("document.querySelector('#settings-nav [data-section=shortcuts]').click()");
    const button = "document.querySelector('[data-action=\"graph.open\"] .shortcut-button')";
    await waitFor(`!!${button}`, "the graph's shortcut");
    // (Tabbed to.)
    await page.js(`${button}.focus()`);
    // Escape keeps the old keys, and the keyboard on the row; a new one is taken the same way.
    for (const [keys, shown] of [['Escape', 'Ctrl+Alt+N'], ['ctrl+alt+g', 'Ctrl+Alt+G']]) {
      key('Return');
      await focusIs('input.input.shortcut-capture', 'the shortcut capture');
      key(keys);
      await waitFor(`${button}?.textContent === ${JSON.stringify(shown)} && document.activeElement === ${button}`, `the keyboard back on the row after ${keys}`);
    }
    key('Escape');
    await page.js('window.__beforeRestart = true');
    await palette('restart', 'app.restart', { leaves: true });
    await sleep(3000);
    await waitFor("!window.__beforeRestart && document.querySelector('.workspace .vault-name')?.textContent === 'Walk views'", 'the vault after the restart');
    key('ctrl+alt+g');
    await waitFor("!!document.querySelector('.graph-view')", 'the graph by the shortcut');
  }],
  ['closes the vault from the palette and opens it again from the recent list with the keys', async () => {
    await palette('close vault', 'vault.close');
    await focusIs('input.input.grow Folder to open', 'the folder field');
    key('Tab', 'Tab');
    await focusIs('button.recent-item', 'the recent vault');
    key('Return');
    await waitFor("document.querySelector('.workspace .vault-name')?.textContent === 'Walk views' && !!document.activeElement?.closest('.left-pane, .cm-editor')", 'the vault again, the keyboard in it');
  }],
];

try {
  for (const [does, run] of rows) {
    // A failure stops the walk at once: the row it stopped in is the last one named.
    console.log(`a person ${does}`);
    await run();
  }
} finally {
  const warnings = page.state.stderr.split('\n').filter((l) => /WARN|ERROR/.test(l));
  if (warnings.length) console.log(warnings.slice(0, 10).join('\n'));
  await page.end();
}
console.log('ok');
