// The shell's plugins on the real window (Xvfb): a native file chooser and a message box open
// from the page and answer the page once cancelled.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, equal, fail, windowSession, requirePrograms, pageUntil } from './harness.mjs';

requirePrograms(['xvfb-run', 'import', 'identify']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-plugins-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const env = {
  PATH: process.env.PATH,
  HOME: root,
  XDG_DATA_HOME: path.join(root, 'data'),
  XDG_CONFIG_HOME: path.join(root, 'config'),
  XDG_CACHE_HOME: path.join(root, 'cache'),
  XDG_STATE_HOME: path.join(root, 'state'),
  XDG_RUNTIME_DIR: path.join(root, 'run'),
  NO_COLOR: '1',
  LANG: 'C',
  WEBKIT_DISABLE_COMPOSITING_MODE: '1',
};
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
];
for (const d of dialogs) {
  await page.js(`
    const { invoke } = await import('@velloran/shell/core');
    window.__answer = undefined;
    ${d.call}.then((v) => { window.__answer = { ok: v }; }, (e) => { window.__answer = { err: String(e) }; });`);
  await poll(page, { dialogs: 'list' }, (titles) => titles.includes(d.title), `the dialog "${d.title}"`);
  const shot = screen(page, `dialog-${dialogs.indexOf(d)}.png`);
  check(fs.statSync(shot).size > 0, 'a screenshot of the dialog');
  equal(await page.request({ dialogs: 'cancel' }), [d.title], 'the cancelled dialog');
  equal(await page.js(until('window.__answer', 'the answer')), { ok: d.cancelled }, `${d.title} answers the page`);
}
await page.end();
console.log('ok');
