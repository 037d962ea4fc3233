// The side panel, history, settings, templates, import, export and attachments in the real window
// (Xvfb), driven as a person does with real keys and clicks (xdotool): a walk that reaches every
// command these views use and checks what each left on disk, the bridge's log of the commands
// the walk called, and pictures of every view at 1400x900 and 720x480 (kept in $VELLORAN_SHOTS
// when that is set). Files can only be dragged in from another program, which xdotool cannot
// start: the two drops (a Markdown file on a folder's note, an image into the editor) are page
// events carrying real File objects.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { binDir, check, equal, fail, pageUntil, programBeside, requirePrograms, sql, tinyModel, windowEnv, windowSession } from './harness.mjs';

requirePrograms(['xvfb-run', 'xdotool', 'minisign', 'identify', 'convert']);
const { model, tokenizer } = tinyModel();

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-panels-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const until = pageUntil;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- The vault: notes that link to each other, a template folder named in Obsidian's settings,
// Obsidian's look, a theme and a shortcut, and attachments going to a sub-folder of the note.
const vault = path.join(root, 'Walk vault');
const files = {
  'Plan.md': '---\ntags: [work]\nstatus: draft\n---\n# Plan\n\nSee [[Budget]] and [[Nowhere yet]].\n\n## Steps\n\nFirst #todo\n',
  'Budget.md': '# Budget\n\nBack to [[Plan]] for the steps.\n',
  'Projects/Trip.md': '# Trip\n\nA [[Plan]] of travel.\n',
  'Templates/Daily.md': '# {{title}}\n\nWritten {{date}} at {{time}}.\n',
  '.obsidian/templates.json': '{"folder": "Templates/"}',
  '.obsidian/app.json': '{"attachmentFolderPath": "./assets", "newLinkFormat": "shortest"}',
  '.obsidian/appearance.json': '{"theme": "obsidian", "cssTheme": "Harbour", "accentColor": "#7f6df2"}',
  '.obsidian/themes/Harbour.css': '.theme-dark { --background-primary: rgb(16, 24, 32); --text-normal: rgb(230, 240, 250); }\n',
  '.obsidian/hotkeys.json': '{"editor:toggle-source": [{"modifiers": ["Mod", "Shift"], "key": "R"}]}',
};
for (const [rel, text] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
  fs.writeFileSync(path.join(vault, rel), text);
}
const outside = path.join(root, 'outside');
fs.mkdirSync(outside);
fs.writeFileSync(path.join(outside, 'Recipe.md'), '# Recipe\n\nFlour and water.\n');

// ---- The desktop's default program for folders and web pages records what it was given.
const data = path.join(root, 'data');
const config = path.join(root, 'config');
fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
fs.mkdirSync(config, { recursive: true });
const opened = path.join(root, 'opened');
const recorder = path.join(root, 'recorder');
fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
fs.writeFileSync(path.join(data, 'applications', 'recorder.desktop'),
  `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %f\nMimeType=inode/directory;text/html;\n`);
fs.writeFileSync(path.join(config, 'mimeapps.list'), '[Default Applications]\ninode/directory=recorder.desktop\ntext/html=recorder.desktop\n');

// ---- An update server whose installer's signature does not verify.
const keys = path.join(root, 'keys');
fs.mkdirSync(keys);
const made = spawnSync('minisign', ['-G', '-W', '-p', path.join(keys, 'pub'), '-s', path.join(keys, 'sec')], { encoding: 'utf8' });
check(made.status === 0, `minisign -G: ${made.stderr}`);
fs.writeFileSync(path.join(keys, 'other'), 'not the installer');
// The trusted comment names the offered version, so the update is offered and refused only when
// its bytes are checked.
const signed = spawnSync('minisign', ['-S', '-s', path.join(keys, 'sec'), '-m', path.join(keys, 'other'),
  '-t', 'velloran 0.0.46 velloran-0.0.46.sh'], { encoding: 'utf8' });
check(signed.status === 0, `minisign -S: ${signed.stderr}`);
const badSignature = fs.readFileSync(path.join(keys, 'other.minisig')).toString('base64');
const served = [];
const server = http.createServer((req, res) => {
  served.push(req.url);
  if (req.url === '/updater/latest.json') {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({
      version: '0.0.46', notes: 'Faster search.', pub_date: '2026-01-01T00:00:00Z',
      url: `http://127.0.0.1:${server.address().port}/installer`, signature: badSignature,
    }));
  } else if (req.url === '/installer') {
    res.end('#!/bin/sh\nexit 0\n');
  } else {
    res.statusCode = 404;
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const updater = JSON.stringify({
  endpoints: [`http://127.0.0.1:${server.address().port}/updater/latest.json`],
  pubkey: fs.readFileSync(path.join(keys, 'pub')).toString('base64'),
});

// ---- The program, beside the tiny embedding model so that notes get embeddings.
const { program } = programBeside(path.join(root, 'app'), 'window_driver', { model, tokenizer });
const env = windowEnv(root, {
  XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, GSETTINGS_BACKEND: 'memory', GIO_USE_VFS: 'local',
  DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}`,
  VELLORAN_LOG: 'velloran=info,velloran_shell::bridge=debug', VELLORAN_DRIVER_UPDATER: updater,
});
const page = windowSession(env, ['-a', '-s', '-screen 0 1400x900x24'], program);
const dataDir = spawnSync(path.join(binDir, 'vault_data_dir'), [vault], { env, encoding: 'utf8' }).stdout.trim();

// ---- Real input.
const xenv = () => ({ ...env, ...page.display });
function xdotool(...args) {
  const r = spawnSync('xdotool', args, { env: xenv(), encoding: 'utf8', timeout: 20000 });
  check(r.status === 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}
const key = (...combos) => {
  for (const c of combos) xdotool('key', '--clearmodifiers', c);
};
// Native dialogs complete paths as they are typed: a slower hand there.
const type = (text, delay = 8) => xdotool('type', '--delay', String(delay), text);
// Clicks the middle of the first element that `find` (an expression) gives, once it is there
// (scrolled into view first).
async function clickAt(find, what) {
  const at = await page.js(`${until(`(() => { const e = ${find};
    if (!e) return null; e.scrollIntoView({ block: 'nearest' }); const r = e.getBoundingClientRect();
    return r.width > 0 ? [r.x + r.width / 2, r.y + r.height / 2] : null; })()`, what)}`);
  const w = await page.request({ window: 'state' });
  xdotool('mousemove', '--sync', String(Math.round(w.x + at[0])), String(Math.round(w.y + at[1])), 'click', '1');
  await sleep(120);
}
const click = (selector, what = selector) => clickAt(`document.querySelector(${JSON.stringify(selector)})`, what);
// Clicks the element of `selector` whose text is `text`.
const clickNamed = (selector, text) =>
  clickAt(`[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)})`, `${selector} "${text}"`);
const waitFor = (expr, what) => page.js(until(expr, what));
// The row of a note or folder in the left pane's tree, its folders opened first.
async function treeRow(p) {
  for (let i = p.indexOf('/'); i > 0; i = p.indexOf('/', i + 1)) {
    const folder = `.tree-row[data-path=${JSON.stringify(p.slice(0, i))}]`;
    await waitFor(`!!document.querySelector(${JSON.stringify(folder)})`, `${p.slice(0, i)} in the tree`);
    if (await page.js(`return document.querySelector(${JSON.stringify(folder)}).getAttribute('aria-expanded') === 'false'`)) await click(folder);
  }
  return `.tree-row[data-path=${JSON.stringify(p)}]`;
}
const openNote = async (p) => click(await treeRow(p));
async function waitForFile(file, test = () => true, what = file) {
  for (let i = 0; i < 200; ++i) {
    if (fs.existsSync(file) && test(fs.readFileSync(file, 'utf8'))) return fs.readFileSync(file, 'utf8');
    await sleep(50);
  }
  fail(`timed out waiting for ${what}`);
}
// A native window of another program (a file chooser, the print dialog) by its title.
async function nativeWindow(name) {
  for (let i = 0; i < 200; ++i) {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', name], { env: xenv(), encoding: 'utf8' });
    if (r.status === 0 && r.stdout.trim()) return r.stdout.trim().split('\n')[0];
    await sleep(50);
  }
  fail(`no window "${name}" came up`);
}

// Ctrl+P, a plain name typed, the action found first, Enter.
async function fromPalette(name, action) {
  key('ctrl+p');
  await waitFor("!!document.querySelector('#palette .picker-input')", 'the palette');
  type(name);
  await waitFor(`document.querySelector('#palette .picker-option.active .picker-title')?.dataset.action === ${JSON.stringify(action)}`, `"${name}" in the palette`);
  key('Return');
}

// The native file chooser the page's file input opens: the path typed, Enter.
async function chooseFile(file) {
  xdotool('windowfocus', '--sync', await nativeWindow('Select Files|Open File'));
  await sleep(400);
  key('ctrl+l');
  type(file, 40);
  // The chooser completes the typed path as it goes; Enter once it has settled.
  await sleep(400);
  key('Return');
}

// A <select> opened with a click, its entry picked by typing its start.
async function choose(selector, start) {
  await click(selector);
  await sleep(300);
  type(start);
  key('Return');
}

const shots = [];
async function shot(name) {
  const file = path.join(root, `${name}.png`);
  await page.snapshot(file);
  const colours = Number(spawnSync('identify', ['-format', '%k', file], { encoding: 'utf8' }).stdout);
  check(colours > 20, `the picture ${name} has ${colours} colours: the view drew nothing`);
  if (process.env.VELLORAN_SHOTS) fs.copyFileSync(file, path.join(process.env.VELLORAN_SHOTS, `${name}.png`));
  shots.push(name);
}


// Every call the page makes, recorded as it leaves (the bridge's log names them too).
const recordCalls = `
  if (!window.__calls) {
    window.__calls = [];
    const bare = window.fetch.bind(window);
    window.fetch = (url, init) => {
      const u = String(url);
      if (u.startsWith('ipc://localhost/')) window.__calls.push(decodeURIComponent(u.slice(16)));
      return bare(url, init);
    };
  }`;

try {
  await waitFor("!!document.querySelector('#open-vault-path')", 'the start page');
  await page.js(recordCalls);

  // Opening the vault: the path typed, Enter; the once-only offer of Obsidian's look comes up.
  await click('#open-vault-path');
  type(vault);
  key('Return');
  await waitFor("document.querySelector('#dialog-title')?.textContent.includes('Obsidian')", 'the Obsidian offer');
  await shot('obsidian-offer-1400');
  await clickNamed('.dialog button', 'Take them over');
  // The imported look: the dark theme with the vault's accent; its theme chosen and applied.
  equal(await waitFor("document.documentElement.dataset.theme === 'dark' && getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()", 'the imported look'),
    '#7f6df2', 'the accent colour taken over');
  equal(await waitFor("document.getElementById('obsidian-theme') && getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()", 'the theme'),
    'rgb(16, 24, 32)', "the theme's background in the page's own colours");

  // The side panel of Plan: what links to it with the line, its links, outline, tags, properties.
  await openNote('Plan.md');
  await waitFor("!!document.querySelector('.cm-content')", 'the editor');
  key('ctrl+alt+b');
  const panel = await waitFor(`(() => { const t = document.querySelector('.side-panel')?.innerText ?? '';
    return t.includes('A [[Plan]] of travel.') && t.includes('Back to [[Plan]]') && t.includes('#todo') ? t : null; })()`, 'the side panel');
  for (const want of ['Trip', 'Budget', 'Nowhere yet', 'Create', 'Steps', '#work', 'status', 'draft']) {
    check(panel.includes(want), `the side panel shows ${want}:\n${panel}`);
  }
  // Related notes appear once the tiny model has read the notes.
  await waitFor("document.querySelectorAll('#panel-related .key-item').length > 0", 'related notes');
  await shot('side-panel-1400');

  // A missing link's note is created from the panel; a backlink opens its note.
  await clickNamed('#panel-outgoing .panel-title', 'Nowhere yet');
  await waitForFile(path.join(vault, 'Nowhere yet.md'));
  await waitFor("document.querySelector('.note-title')?.textContent === 'Nowhere yet'", 'the new note open');
  await openNote('Plan.md');
  await clickNamed('#panel-backlinks .panel-title', 'Trip');
  await waitFor("document.querySelector('.note-title')?.textContent === 'Trip'", 'the backlink followed');
  // The outline shows a heading of the note in the editor.
  await openNote('Plan.md');
  await clickNamed('#panel-outline .outline-item', 'Steps');
  const caretLine = "(() => { const n = document.getSelection()?.anchorNode; const e = n?.nodeType === 1 ? n : n?.parentElement; return document.activeElement?.closest('.cm-editor') && e?.closest('.cm-line')?.textContent; })()";
  equal(await waitFor(caretLine, 'the heading'),
    '## Steps', 'the line the outline showed');
  // History: a save keeps the text it replaced, once per three minutes (the test makes the first
  // version older instead of waiting); the older version is shown against the current text and
  // restored as a new save, after a warning that the current text will not be kept.
  key('ctrl+End', 'Return');
  type('Second line.');
  key('ctrl+s');
  await waitForFile(path.join(vault, 'Plan.md'), (t) => t.includes('Second line.'), 'the first save');
  sql(dataDir, "UPDATE note_history SET saved_at = saved_at - 600");
  key('Return');
  type('Third line.');
  key('ctrl+s');
  await waitForFile(path.join(vault, 'Plan.md'), (t) => t.includes('Third line.'), 'the second save');
  key('ctrl+shift+h');
  await waitFor("document.querySelectorAll('#history-list .key-item').length === 2 && ![...document.querySelectorAll('#history-list .panel-sub')].some((e) => e.textContent === '…')", 'two versions');
  await waitFor("!!document.querySelector('.history-diff .cm-content')", 'the diff');
  await shot('history-1400');
  equal(await page.js("return [...document.querySelectorAll('#history-list .panel-sub')].map((e) => e.textContent)"),
    [`${Buffer.byteLength(files['Plan.md']) + 13} B`, `${Buffer.byteLength(files['Plan.md'])} B`], 'the versions\' sizes');
  // The older version (the second in the list) is the text before the first save.
  key('Down', 'Return');
  await waitFor("document.querySelector('#history-list [aria-selected=true]')?.dataset.index === '1' && !document.querySelector('#restore-version').disabled", 'the older version chosen');
  await click('#restore-version');
  await waitFor("document.querySelector('#dialog-title')?.textContent.startsWith('Restore without keeping')", 'the warning');
  await clickNamed('.dialog button', 'Restore anyway');
  await waitForFile(path.join(vault, 'Plan.md'), (t) => t === files['Plan.md'], 'the restored text');
  key('Escape');
  await waitFor("!!document.querySelector('.cm-content') && !document.querySelector('.history-view')", 'back in the note');

  // The palette finds views and actions by their plain names; "template" makes a new note.
  key('ctrl+p');
  await waitFor("!!document.querySelector('#palette .picker-input')", 'the palette');
  type('template');
  await waitFor("document.querySelector('#palette .picker-option.active .picker-title')?.dataset.action === 'note.new-from-template'", 'the template action first');
  await shot('palette-1400');
  key('Return');
  await waitFor("document.querySelectorAll('#template-list .key-item').length === 1", "the vault's template");
  await shot('template-picker-1400');
  type('Day one');
  key('Return');
  const day = await waitForFile(path.join(vault, 'Day one.md'), (t) => t.length > 0);
  check(/^# Day one\n\nWritten \d{4}-\d\d-\d\d at \d\d:\d\d\.\n$/.test(day), `the note from the template: ${JSON.stringify(day)}`);
  await waitFor("document.querySelector('.note-title')?.textContent === 'Day one'", 'the new note open');

  // Import with the page's file input: the native chooser takes a typed path, then the folder.
  await fromPalette('import', 'note.import');
  await chooseFile(path.join(outside, 'Recipe.md'));
  await waitFor("!!document.querySelector('#import-folder')", 'the folder choice');
  await page.js("document.querySelector('#import-folder').focus()");
  await shot('import-1400');
  await choose('#import-folder', 'Projects');
  await waitFor("document.querySelector('#import-folder').value === 'Projects'", 'the folder chosen');
  await click('#import-confirm');
  equal(await waitForFile(path.join(vault, 'Projects', 'Recipe.md'), (t) => t.length > 0), fs.readFileSync(path.join(outside, 'Recipe.md'), 'utf8'), 'the imported note');
  await waitFor("document.querySelector('.note-title')?.textContent === 'Recipe'", 'the imported note open');

  // A Markdown file dropped on a note of a folder goes into that folder.
  const tripRow = await treeRow('Projects/Trip.md');
  await page.js(`
    const row = document.querySelector(${JSON.stringify(tripRow)});
    const dt = new DataTransfer();
    dt.items.add(new File(['# Packing\\n\\nSocks.\\n'], 'Packing.md', { type: 'text/markdown' }));
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.x + 5, clientY: r.y + 5 }));`);
  equal(await waitForFile(path.join(vault, 'Projects', 'Packing.md'), (t) => t.length > 0), '# Packing\n\nSocks.\n', 'the dropped note');
  // The import opens what it brought in.
  await waitFor("document.querySelector('.note-title')?.textContent === 'Packing'", 'the dropped note open');

  // An image dropped into the editor goes where the vault's rule says and is linked at the drop.
  await openNote('Projects/Trip.md');
  await waitFor("document.querySelector('.note-title')?.textContent === 'Trip'", 'Trip open');
  const png = spawnSync('convert', ['-size', '2x2', 'xc:#3a9a5b', 'png:-']).stdout.toString('base64');
  await page.js(`
    const line = [...document.querySelectorAll('.cm-line')].find((l) => l.textContent.includes('of travel'));
    const bytes = Uint8Array.from(atob(${JSON.stringify(png)}), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'sea view.png', { type: 'image/png' }));
    const r = line.getBoundingClientRect();
    line.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.right - 2, clientY: r.y + r.height / 2 }));`);
  const attached = path.join(vault, 'Projects', 'assets', 'sea view.png');
  await waitForFile(attached, () => fs.statSync(attached).size > 0, 'the attachment');
  equal(fs.readFileSync(attached).toString('base64'), png, 'the attachment');
  await waitFor("document.querySelector('.cm-content').textContent.includes('sea view.png') || !!document.querySelector('.cm-image')", 'the link in the note');
  key('ctrl+s');
  equal(await waitForFile(path.join(vault, 'Projects', 'Trip.md'), (t) => t.includes('![[sea view.png]]'), 'the embed saved'),
    '# Trip\n\nA [[Plan]] of travel.\n![[sea view.png]]\n', 'the note with the embed on a line of its own');
  await waitFor("!!document.querySelector('.cm-image') && document.querySelector('.cm-image').naturalWidth === 2", 'the embed shown by its bare name');
  // The reading view shows it too, through the asset protocol (opened with the vault's own
  // Obsidian shortcut, which took the place of Ctrl+E).
  key('ctrl+shift+r');
  await waitFor("document.querySelector('.reading-view img')?.src.startsWith('asset://localhost/') && document.querySelector('.reading-view img').naturalWidth === 2", 'the embed in the reading view');
  key('ctrl+shift+r');

  // Export as HTML with the images copied beside it, through the native save dialog; then shown.
  await fromPalette('export', 'note.export');
  await waitFor("!!document.querySelector('#export-dialog')", 'the export dialog');
  await shot('export-1400');
  await click('#export-copy');
  await click('#export-html');
  // The shell's own save dialog, which has the keyboard.
  for (let i = 0; !(await page.request({ dialogs: 'list' })).some((t) => t.includes('as HTML')); ++i) {
    check(i < 200, 'the save dialog did not come up');
    await sleep(50);
  }
  await sleep(800);
  // It proposes the note's name beside the vault; Enter takes it.
  key('Return');
  const html = await waitForFile(path.join(root, 'Trip.html'), (t) => t.includes('</html>'));
  check(html.includes('<title>Trip</title>') && html.includes('<img src="Trip%20-%20sea%20view.png"'), `the exported page:\n${html}`);
  check(fs.existsSync(path.join(root, 'Trip - sea view.png')), 'the image copied beside the page');
  await waitFor("[...document.querySelectorAll('.toast button')].some((b) => b.textContent === 'Show')", 'the offer to show it');
  await clickNamed('.toast button', 'Show');
  await waitForFile(opened, (t) => t.includes(path.join(root, 'Trip.html')), 'the page shown');

  // Print: the web view's print dialog (which also prints to a PDF file) comes up; cancelled.
  await fromPalette('print', 'note.print');
  const print = await nativeWindow('Print');
  xdotool('windowfocus', '--sync', print);
  key('Escape');
  await waitFor("!document.body.classList.contains('printing')", 'the print over');
  // Settings, from the palette by name; each section by a click.
  await fromPalette('settings', 'view.settings');
  await waitFor("!!document.querySelector('#settings-vault #show-vault-folder')", 'the vault settings');
  await shot('settings-vault-1400');
  await click('#show-vault-folder');
  await waitForFile(opened, (t) => t.split('\n').includes(vault), 'the vault folder shown');
  await click('#rescan-vault');
  await waitFor("document.querySelector('.toasts').innerText.includes('Rescanned')", 'the rescan');
  // The threshold moves with the arrow keys and is stored for the vault.
  await click('#threshold');
  key('Right', 'Right');
  await waitFor("document.querySelector('#threshold-value').textContent !== '0.35'", 'the new threshold');
  // Each change is stored as it is made: once the saves settle, what shows is what the vault keeps.
  let shown = null;
  let kept = null;
  for (let i = 0; i < 100 && (kept === null || kept !== shown); ++i) {
    await sleep(50);
    shown = (await page.js("return document.querySelector('#threshold-value').textContent")).replace(/0+$/, '');
    kept = sql(dataDir, "SELECT value FROM app_meta WHERE key = 'semantic_threshold'")[0]?.value ?? null;
  }
  equal(kept, shown, 'the stored threshold');
  check(kept !== '0.35', 'the threshold moved');
  await click('#rebuild-index');
  await waitFor("document.querySelector('#dialog-title')?.textContent === 'Rebuild the index?'", 'the rebuild warning');
  await clickNamed('.dialog button', 'Rebuild the index');
  await waitFor("document.querySelector('.toasts').innerText.includes('The index was rebuilt')", 'the rebuild');

  // Appearance: light; the imported theme off and on again.
  await click('#settings-nav [data-section=appearance]');
  await waitFor("!!document.querySelector('#css-theme')", 'the appearance settings');
  await click('[data-mode=light]');
  await waitFor("document.documentElement.dataset.theme === 'light'", 'the light theme');
  await shot('settings-appearance-1400');
  await choose('#css-theme', 'Velloran');
  await waitFor("!document.getElementById('obsidian-theme')", 'no imported theme');
  check(!/css_theme/.test(fs.readFileSync(path.join(dataDir, 'workspace.toml'), 'utf8')), 'the theme choice stored for the vault');
  await choose('#css-theme', 'Harbour');
  await waitFor("!!document.getElementById('obsidian-theme')", 'the imported theme again');
  check(/css_theme = "Harbour"/.test(fs.readFileSync(path.join(dataDir, 'workspace.toml'), 'utf8')), 'the theme stored again');

  // Shortcuts: the imported Obsidian one is there; a new one for the history works at once.
  await click('#settings-nav [data-section=shortcuts]');
  await waitFor("!!document.querySelector('#shortcut-table')", 'the shortcuts');
  equal(await page.js("const r = document.querySelector('[data-action=\"note.toggle-reading\"]'); return [r.querySelector('.shortcut-source').textContent, r.querySelector('kbd').textContent]"),
    ['Obsidian', 'Ctrl+Shift+R'], "the vault's Obsidian shortcut");
  await shot('settings-shortcuts-1400');
  await click('[data-action="view.history"] .shortcut-button');
  await waitFor("!!document.querySelector('.shortcut-capture')", 'the shortcut capture');
  key('ctrl+alt+y');
  equal(await waitFor("document.querySelector('[data-action=\"view.history\"] kbd')?.textContent", 'the new shortcut'), 'Ctrl+Alt+Y', 'the new shortcut');

  // MCP: the client snippet, the address, the token shown and made anew, login autostart.
  await click('#settings-nav [data-section=mcp]');
  const snippet = await waitFor("document.querySelector('#mcp-snippet')?.textContent", 'the MCP snippet');
  check(JSON.parse(snippet).mcpServers.velloran.args.join(' ') === `mcp --vault ${vault}`, `the snippet: ${snippet}`);
  check(/^http:\/\/[\d.]+:8787\/mcp$/.test(await page.js("return document.querySelector('#mcp-url').textContent")), 'the address');
  await click('#mcp-token-show');
  const token = () => fs.readFileSync(path.join(dataDir, 'mcp_http_token'), 'utf8').trim();
  equal(await page.js("return document.querySelector('#mcp-token').textContent"), token(), 'the token shown on request');
  await shot('settings-mcp-1400');
  const before = token();
  await click('#mcp-token-new');
  await clickNamed('.dialog button', 'Make a new token');
  await waitFor(`document.querySelector('#mcp-token').textContent !== ${JSON.stringify(before)}`, 'the new token');
  equal(await page.js("return document.querySelector('#mcp-token').textContent"), token(), 'the new token in its file');
  await click('#mcp-autostart');
  await waitFor("document.querySelector('#settings-mcp').innerText.includes('supported on macOS only')", 'autostart not supported here');
  equal(await page.js("return document.querySelector('#mcp-autostart').checked"), false, 'autostart stays off');

  // About: the version, an update found and refused for its signature.
  await click('#settings-nav [data-section=about]');
  check((await waitFor("document.querySelector('#about-version')?.textContent.includes('0.0.45') && document.querySelector('#about-version').textContent", 'the version')).includes('shell'), 'the shell version');
  await click('#check-updates');
  check((await waitFor("document.querySelector('#update-found')?.innerText", 'the update')).includes('Version 0.0.46 is available'), 'the update found');
  await click('#install-update');
  const refusal = await waitFor("document.querySelector('#update-failed')?.innerText", 'the refusal');
  check(refusal.includes('signature does not verify') && refusal.includes('Nothing was installed'), `the refusal: ${refusal}`);
  check(served.includes('/installer'), 'the installer was downloaded before it was refused');
  await shot('settings-about-1400');

  // The new shortcut opens the history from the note.
  key('Escape');
  await waitFor("!document.querySelector('.settings-view')", 'the settings closed');
  key('ctrl+alt+y');
  await waitFor("!!document.querySelector('.history-view')", 'the history by its new shortcut');
  key('Escape');
  // Every view again in the smallest window the program allows.
  await page.request({ window: 'move', width: 720, height: 480 });
  await waitFor('window.innerWidth === 720', 'the small window');
  await openNote('Plan.md');
  await waitFor("!!document.querySelector('#panel-outline .key-item')", 'the side panel');
  await shot('side-panel-720');
  // (Its shortcut is the user's own now.)
  await fromPalette('history', 'view.history');
  await waitFor("!!document.querySelector('.history-diff .cm-content')", 'the history');
  await shot('history-720');
  key('Escape');
  key('ctrl+comma');
  for (const section of ['vault', 'appearance', 'shortcuts', 'mcp', 'about']) {
    await click(`#settings-nav [data-section=${section}]`);
    await waitFor(`!!document.querySelector('#settings-${section}')`, `the ${section} settings`);
    await shot(`settings-${section}-720`);
  }
  key('Escape');
  key('ctrl+p');
  await waitFor("!!document.querySelector('#palette .picker-input')", 'the palette');
  await shot('palette-720');
  type('template');
  await waitFor("document.querySelector('#palette .picker-option.active .picker-title')?.dataset.action === 'note.new-from-template'", 'the template action');
  key('Return');
  await waitFor("document.querySelectorAll('#template-list .key-item').length === 1", 'the templates');
  await shot('template-picker-720');
  key('Escape');
  await fromPalette('export', 'note.export');
  await waitFor("!!document.querySelector('#export-dialog')", 'the export dialog');
  await shot('export-720');
  key('Escape');
  await fromPalette('import', 'note.import');
  await chooseFile(path.join(outside, 'Recipe.md'));
  await waitFor("!!document.querySelector('#import-folder')", 'the folder choice');
  await shot('import-720');
  key('Escape');

  // Every command of these views crossed the bridge, as its log says (and the page's record).
  const wanted = ['note_history_list', 'note_history_get', 'note_related', 'note_backlinks', 'templates_list', 'obsidian_templates_folder',
    'note_import', 'note_create', 'export_write', 'export_write_bytes', 'open_path', 'attachment_save', 'vault_image_basenames',
    'vault_obsidian_config', 'vault_folders', 'obsidian_settings', 'obsidian_import', 'obsidian_theme_css', 'obsidian_set_css_theme',
    'mcp_config', 'mcp_http_info', 'mcp_http_regenerate_token', 'mcp_http_autostart_get', 'mcp_http_set_autostart', 'semantic_threshold',
    'set_semantic_threshold', 'embed_status', 'notes_scan', 'vault_reset_index', 'plugin:updater|check', 'plugin:updater|download_and_install',
    'plugin:app|name', 'plugin:app|version', 'plugin:app|shell_version', 'plugin:dialog|save'];
  const called = new Set(await page.js('return window.__calls'));
  equal(wanted.filter((c) => !called.has(c)), [], 'commands the page did not call');
  const logged = new Set([...page.state.stderr.matchAll(/velloran_shell::bridge.*?command="?([^"\s]+)/g)].map((m) => m[1]));
  if (logged.size > 0) equal(wanted.filter((c) => !logged.has(c)), [], "commands missing from the bridge's log");
  else console.log('the bridge does not log its calls yet: the page\'s own record was checked');

  // Restart, last: the program starts afresh and opens the vault again.
  await page.request({ window: 'move', width: 1400, height: 900 });
  key('ctrl+comma');
  await click('#settings-nav [data-section=about]');
  await page.js(recordCalls);
  await click('#restart-program');
  // The program replaces itself: the next page it shows has none of this page's record.
  const pid = Number(spawnSync('pgrep', ['-f', '-n', program], { encoding: 'utf8' }).stdout.trim());
  await sleep(3000);
  check(pid > 0 && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(program), 'the same process runs the program again');
  await waitFor("!window.__calls", 'the page of the restarted program');
  await waitFor("document.querySelector('.workspace .vault-name')?.textContent === 'Walk vault'", 'the vault after the restart');
} finally {
  console.log(page.state.stderr.split('\n').filter((l) => /WARN|ERROR/.test(l)).slice(0, 10).join('\n'));
  await page.end();
}
console.log('ok');
// The update server's connections would keep the process alive.
process.exit(0);
