// The shell's plugins on the real window (Xvfb): a native file chooser and message boxes (the
// page's alert and confirm among them) open from the page and answer the page once cancelled; the window's place, size and decorations are
// saved when the page ends the program and restored at the next start; a second start of the
// program on the same display hands over and brings the hidden window back.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { velloran, check, equal, fail, windowEnv, windowSession, requirePrograms, pageUntil, pageBridge } from './harness.mjs';

requirePrograms(['xvfb-run', 'import', 'identify']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-plugins-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
// The file chooser keeps its settings in memory: no settings daemon runs here.
const env = windowEnv(root, { GSETTINGS_BACKEND: 'memory' });
const xvfb = ['-a', '-s', '-screen 0 1400x900x24'];

const until = pageUntil;

// Asks the driver until `test` holds for its answer.
async function poll(page, fields, test, what) {
  for (let i = 0; i < 200; ++i) {
    const v = await page.request(fields);
    if (test(v)) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  fail(`timed out waiting for ${what}`);
}

// A picture of the whole screen of the session's display.
function screen(page, name) {
  const file = path.join(root, name);
  const r = spawnSync('import', ['-window', 'root', file], { env: { ...env, ...page.display }, encoding: 'utf8' });
  check(r.status === 0, `import: ${r.stderr}`);
  if (process.env.VELLORAN_SHOTS) fs.copyFileSync(file, path.join(process.env.VELLORAN_SHOTS, name));
  return file;
}

const page = windowSession(env, xvfb);
await page.js(until("!!document.querySelector('.onboarding .card')", 'the start page'));

// Dialogs: each opens on the real display and, once cancelled, answers the page.
const dialogs = [
  { title: 'Pick a note', call: "invoke('plugin:dialog|open', { options: { title: 'Pick a note', filters: [{ name: 'Notes', extensions: ['md'] }] } })", cancelled: null },
  { title: 'Save the note', call: `invoke('plugin:dialog|save', { options: { title: 'Save the note', defaultPath: ${JSON.stringify(path.join(root, 'x.md'))} } })`, cancelled: null },
  { title: 'Delete?', call: "invoke('plugin:dialog|message', { message: 'Delete the note?', title: 'Delete?', buttons: 'OkCancel' })", cancelled: false },
  // The page's own boxes are message dialogs too (titled with the page's title); the page
  // waits for them.
  { title: 'Velloran', script: "setTimeout(() => { window.__answer = { ok: confirm('Really?') }; }, 50);", cancelled: false },
  { title: 'Velloran', script: "setTimeout(() => { alert('Saved'); window.__answer = { ok: 'closed' }; }, 50);", cancelled: 'closed' },
];
for (const d of dialogs) {
  await page.js(`
    ${pageBridge}
    window.__answer = undefined;
    ${d.script ?? `${d.call}.then((v) => { window.__answer = { ok: v }; }, (e) => { window.__answer = { err: String(e) }; });`}`);
  await poll(page, { dialogs: 'list' }, (titles) => titles.includes(d.title), `the dialog "${d.title}"`);
  const shot = screen(page, `dialog-${dialogs.indexOf(d)}.png`);
  check(fs.statSync(shot).size > 0, 'a screenshot of the dialog');
  equal(await page.request({ dialogs: 'cancel' }), [d.title], 'the cancelled dialog');
  equal(await page.js(until('window.__answer', 'the answer')), { ok: d.cancelled }, `${d.title} answers the page`);
}

// The window module: what the front end reads of its window and the theme it sets, which the
// page's prefers-color-scheme follows; a granted command that is not built, and a module the
// shell lacks, answer the not-found text naming the command; set_title stays refused.
const windowCalls = [
  ['plugin:window|title', {}, { ok: 'Velloran' }],
  ['plugin:window|scale_factor', {}, { ok: 1 }],
  ['plugin:window|inner_size', {}, { ok: { height: 800, width: 1280 } }],  // keys come back sorted
  ['plugin:window|is_maximized', {}, { ok: false }],
  ['plugin:window|set_theme', { value: 'dark' }, { ok: null }],
  ['plugin:window|theme', {}, { ok: 'dark' }],
  ['plugin:window|set_theme', { value: null }, { ok: null }],
  ['plugin:window|theme', {}, { ok: 'light' }],
  ['plugin:window|start_dragging', {}, { ok: null }],
  ['plugin:window|current_monitor', {}, { err: 'Command plugin:window|current_monitor not found' }],
  ['plugin:path|join', { paths: ['a', 'b'] }, { err: 'Command plugin:path|join not found' }],
  ['plugin:window|set_title', { value: 'x' }, { err: "Command plugin:window|set_title not allowed by the front end's permissions" }],
];
for (const [command, args, expected] of windowCalls) {
  const answer = await page.js(`
    ${pageBridge}
    try { return { ok: await invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; } catch (e) { return { err: e }; }`);
  equal(answer, expected, `${command} ${JSON.stringify(args)}`);
  if (command === 'plugin:window|set_theme') {
    const dark = args.value === 'dark';
    equal(await page.js(until(`matchMedia('(prefers-color-scheme: dark)').matches === ${dark} && 'followed'`, 'the page\'s colour scheme')),
      'followed', `the page's colour scheme after set_theme ${args.value}`);
  }
}

// Window state: moved, resized and undecorated; the page ends the program with a code of its own,
// and the state is in the file.
const moved = { x: 120, y: 90, width: 900, height: 640, decorated: false };
await page.request({ window: 'move', ...moved });
const before = await poll(page, { window: 'state' }, (g) => g.x === moved.x && g.width === moved.width, 'the moved window');
equal({ x: before.x, y: before.y, width: before.width, height: before.height, decorated: before.decorated }, moved, 'the moved window');
// The page asks once this script has answered: the loop ends with the call.
await page.js(`${pageBridge}
  setTimeout(() => invoke('plugin:process|exit', { code: 3 }).catch(() => {}), 100);`);
for (let i = 0; !page.state.stderr.includes('event loop ended with 3'); ++i) {
  check(i < 600, `the program did not end: ${page.state.stderr}`);
  await new Promise((r) => setTimeout(r, 50));
}
await page.end(3);
const file = path.join(env.XDG_DATA_HOME, 'Velloran', '.window-state.json');
equal(JSON.parse(fs.readFileSync(file, 'utf8')),
  { main: { width: 900, height: 640, x: 120, y: 90, maximized: false, visible: true, decorated: false, fullscreen: false } },
  'the saved window state');

const next = windowSession(env, xvfb);
await next.js(until("!!document.querySelector('.onboarding .card')", 'the start page'));
// The display applies a move and a resize when it gets to them.
const restored = await poll(next, { window: 'state' }, (g) => g.x === moved.x && g.width === moved.width, 'the restored window');
equal({ x: restored.x, y: restored.y, width: restored.width, height: restored.height, decorated: restored.decorated,
  maximized: restored.maximized, fullscreen: restored.fullscreen, visible: restored.visible },
{ ...moved, maximized: false, fullscreen: false, visible: true }, 'the restored window');
// The restored window draws its page (a blank screen has one colour).
for (let i = 0; ; ++i) {
  const shot = screen(next, 'restored.png');
  const colours = Number(spawnSync('identify', ['-format', '%k', shot], { encoding: 'utf8' }).stdout);
  if (colours > 40) break;
  check(i < 60, `the restored window shows ${colours} colours: it drew nothing`);
  await new Promise((r) => setTimeout(r, 250));
}

// A second start on the same display: it ends with status 0 and the hidden window shows again.
await next.request({ window: 'hide' });
equal((await next.request({ window: 'state' })).visible, false, 'the hidden window');
const second = spawnSync(velloran, ['--again'], { env: { ...env, ...next.display }, encoding: 'utf8', timeout: 30000 });
equal(second.status, 0, `the second start's status (stderr: ${second.stderr})`);
equal((await poll(next, { window: 'state' }, (g) => g.visible, 'the window shown again')).visible, true, 'the window after the second start');
await next.end();
console.log('ok');
