// The real window (Xvfb) against input that once took the program down or let a page reach
// what it should not: a byte that is not UTF-8 in a file whose error reaches the page, a call
// with such bytes from a page that is not the program's own, a call of 100,000 keys, navigation
// of the main window to a file on disk or to a remote origin, a file of the disk shown as a page,
// and links in the page. After each case the program is alive and answers.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir, check, equal, linkRecorder, windowEnv, windowSession, requirePrograms, pageUntil, pageBridge } from './harness.mjs';

requirePrograms(['xvfb-run', 'xdotool']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-foreign-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));

// The desktop's default handler for web and mail links is a recorder.
const { opened: openedLinks } = linkRecorder(root, ['http', 'https', 'mailto', 'tel']);

const env = windowEnv(root, {
  DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}`,
  VELLORAN_LOG: 'velloran=info,velloran_shell::bridge=debug',
});
const page = windowSession(env, ['-a', '-s', '-screen 0 1280x800x24']);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const call = (command, args = {}) => page.js(`
  ${pageBridge}
  try { return { ok: await invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; }
  catch (e) { return { err: e instanceof Error ? 'Error: ' + e.message : e }; }`);
const alive = async (what) => equal(await call('ping'), { ok: 'pong' }, `the program answers after ${what}`);
// The bridge's log lines for a command since the start.
const bridgeLines = (command) => page.state.stderr.split('\n')
  .filter((l) => l.includes('velloran_shell::bridge: call') && l.includes(`command=${command} `));

await page.js(pageUntil("!!document.querySelector('.onboarding .card')", 'the start page'));
const home = await page.js('return location.href');
equal(home, 'velloran://localhost/index.html', 'the start page');

// ---- a byte that is not UTF-8 in the imported shortcuts, through obsidian_settings ----
const vault = path.join(root, 'vault');
check('ok' in await call('vault_create_new', { path: vault }), 'the vault is created');
const dataDir = spawnSync(path.join(binDir, 'vault_data_dir'), [vault], { env, encoding: 'utf8' }).stdout.trim();
fs.writeFileSync(path.join(dataDir, 'obsidian_hotkeys.json'),
  Buffer.concat([Buffer.from('[{"action": "search", "key": "'), Buffer.from([0xff]), Buffer.from('"}]')]));
equal(await call('obsidian_settings'), {
  err: {
    kind: 'ObsidianHotkeys',
    message: 'json error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 31',
    retriable: false,
  },
}, 'obsidian_settings over a bad byte');
await alive('a bad byte in a settings file');

// ---- a page that is not the program's own posts bytes that are not UTF-8 ----
// It cannot read the answer (the bridge allows only the program's origin); the log shows that
// the call was refused before its body was decoded.
await page.request({ foreign: 'f', uri: 'http://foreign.test/', html: '<!doctype html><title>foreign</title><p>foreign page</p>' });
await sleep(500);
const foreignFetch = (command, bytes) => page.js(`
  try {
    const r = await fetch('ipc://localhost/' + ${JSON.stringify(command)}, { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: new Uint8Array(${JSON.stringify(bytes)}) });
    return 'read ' + r.status;
  } catch (e) { return 'refused'; }`, 'f');
equal(await foreignFetch('ping', [0x7b, 0x22, 0x61, 0xff]), 'refused', 'the foreign page reads no answer');
equal(await foreignFetch('vault_status', [0x7b, 0x7d]), 'refused', 'nor for an application command');
await alive('bad bytes from a foreign page');
const foreignPing = bridgeLines('ping').find((l) => l.includes('window="" '));
check(foreignPing?.includes('outcome=Refused'), `the foreign call is refused: ${bridgeLines('ping').join('\n')}`);

// ---- a call of 100,000 keys from the program's own page ----
const large = await page.js(`
  ${pageBridge}
  const args = {};
  for (let i = 0; i < 100000; ++i) args['k' + i] = i;
  const t0 = performance.now();
  const answer = await invoke('ping', args);
  return { answer, ms: Math.round(performance.now() - t0) };`);
equal(large.answer, 'pong', 'a call of 100,000 keys');
console.log(`a call of 100,000 keys answered in ${large.ms} ms`);
await alive('a call of 100,000 keys');

// ---- the main window stays on the program's own origin ----
const svg = path.join(vault, 'drawing.svg');
fs.writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg"><title>before</title>' +
  "<script>document.title = 'ran'; fetch('ipc://localhost/embed_status', { method: 'POST', body: '{}' });</script></svg>");
const assetUrl = 'asset://localhost' + encodeURI(svg);
const navigations = [
  ['a file of the vault', `location.href = ${JSON.stringify(assetUrl)}`],
  ['a remote origin', "location.href = 'https://example.invalid/'"],
  ['a file address', "location.href = 'file:///etc/hostname'"],
  ['a data page', "location.href = 'data:text/html,<script>fetch(\"ipc://localhost/ping\")</script>'"],
  ['a new window', "window.open('https://example.invalid/popup')"],
  ['a form', `const f = document.createElement('form'); f.action = 'https://example.invalid/form'; f.method = 'get';
    document.body.append(f); f.submit();`],
];
for (const [what, script] of navigations) {
  await page.js(script);
  await sleep(400);
  equal(await page.js('return location.href'), home, `the window stays after a navigation to ${what}`);
  await alive(`a navigation to ${what}`);
}
equal(bridgeLines('embed_status'), [], 'no call came from the SVG');
equal(openedLinks(), [], 'no navigation by script opened anything');

// ---- a file of the disk shown as a page of its own runs no script ----
await page.request({ foreign: 'svg', uri: assetUrl });
await sleep(1000);
equal(await page.request({ title: 'svg' }), `${assetUrl}\nbefore`, 'the SVG page is shown and its script did not run');
equal(bridgeLines('embed_status'), [], 'the SVG called nothing');

// ---- links in the page, clicked for real ----
// A plain link to the web opens outside the window; one to a file of the disk opens nowhere.
const windowId = spawnSync('xdotool', ['search', '--name', '^Velloran$'], { env: { ...env, ...page.display }, encoding: 'utf8' })
  .stdout.trim().split('\n')[0];
check(windowId, 'the main window is found on the display');
const clickLink = async (href) => {
  const at = await page.js(`
    document.querySelector('#test-link')?.remove();
    const a = document.createElement('a');
    a.id = 'test-link';
    a.href = ${JSON.stringify(href)};
    a.textContent = 'a link in a note';
    a.style = 'position: fixed; left: 40px; top: 40px; padding: 10px; background: yellow; z-index: 10000';
    document.body.append(a);
    const r = a.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  const r = spawnSync('xdotool', ['mousemove', '--window', windowId, String(at.x), String(at.y), 'click', '1'],
    { env: { ...env, ...page.display }, encoding: 'utf8' });
  check(r.status === 0, `xdotool: ${r.stderr}`);
};
const links = [
  ['https://example.org/from-a-note', ['https://example.org/from-a-note']],
  [assetUrl, []],
  ['file:///etc/hostname', []],
];
const expected = [];
for (const [href, opens] of links) {
  await clickLink(href);
  expected.push(...opens);
  const deadline = Date.now() + 10000;
  while (openedLinks().length < expected.length && Date.now() < deadline) await sleep(50);
  await sleep(300);
  equal(openedLinks(), expected, `after a click on ${href}\n${page.state.stderr.split('\n').filter((l) => !l.includes('bridge: call')).slice(-8).join('\n')}`);
  equal(await page.js('return location.href'), home, `the window stays after a click on ${href}`);
}
const shot = path.join(root, 'after.png');
await page.snapshot(shot);
if (process.env.VELLORAN_SHOTS) fs.copyFileSync(shot, path.join(process.env.VELLORAN_SHOTS, 'foreign-after.png'));
await alive('the links');
await page.end();
console.log('ok');
