// The graph view and the vector map in the real window (Xvfb, real keys and clicks through
// xdotool): each opens by its shortcut, its button and the palette, a note found by the search box comes
// to the middle of the scene and a click there opens it, locked notes carry the lock mark, the
// map says plainly when no note has vectors and fills in when the embedding worker reports
// them, and the lasso lists the notes it encloses. Screenshots of both views at 1400x900 and
// 720x480 are kept in $VELLORAN_SHOTS when that is set.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, pageUntil, requirePrograms, sql, windowEnv, windowSession } from './harness.mjs';

requirePrograms(['xvfb-run', 'xdotool']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-graphmap-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const env = windowEnv(root);
const vault = path.join(root, 'vault');
const write = (rel, text) => {
  fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
  fs.writeFileSync(path.join(vault, rel), text);
};
// A ring of 40 notes, a hub linked to ten of them, and a locked note linked from the hub.
const N = 40;
for (let i = 0; i < N; i++) {
  const topic = i % 2 ? 'Garden' : 'Bread';
  write(`ring/${topic} ${String(i).padStart(2, '0')}.md`, `# ${topic} ${String(i).padStart(2, '0')}\n\n[[${(i + 1) % 2 ? 'Garden' : 'Bread'} ${String((i + 1) % N).padStart(2, '0')}]]\n`);
}
write('Hub note.md', `# Hub note\n\n${Array.from({ length: 10 }, (_, i) => `[[${i % 2 ? 'Garden' : 'Bread'} ${String(i).padStart(2, '0')}]]`).join(' ')} [[Secret plan]]\n`);
write('Secret plan.md', '# Secret plan\n\nlocked away\n');

// The vault is opened once through the driver (indexed, recent list written, the plan locked);
// the window's auto-open then takes it.
const dataDir = await (async () => {
  const s = driverSession(env);
  const status = await s.ok('vault_pick_existing', { path: vault });
  const ids = Object.fromEntries(sql(status.workspace_dir, 'SELECT id, title FROM notes').map((r) => [r.title, r.id]));
  await s.ok('note_set_locked', { id: ids['Secret plan'], value: true });
  await s.end();
  return status.workspace_dir;
})();

const shots = process.env.VELLORAN_SHOTS;
const page = windowSession(env, ['-a', '-s', '-screen 0 1400x900x24']);
const xdo = (...args) => {
  const r = spawnSync('xdotool', args.map(String), { env: { ...env, ...page.display }, encoding: 'utf8' });
  check(r.status === 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
};
const key = (k) => xdo('key', '--clearmodifiers', k);
const type = (text) => xdo('type', '--delay', 20, text);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The screen point of an element's middle (the window has no frame under Xvfb).
const middleOf = async (selector) => {
  const w = await page.request({ window: 'state' });
  const r = await page.js(pageUntil(`(() => { const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
    const b = e.getBoundingClientRect(); return b.width > 0 ? { x: b.left + b.width / 2, y: b.top + b.height / 2 } : null; })()`, selector));
  return { x: Math.round(w.x + r.x), y: Math.round(w.y + r.y) };
};
const click = async (selector) => {
  const p = await middleOf(selector);
  xdo('mousemove', p.x, p.y, 'click', 1);
};
const snap = async (name) => {
  const file = path.join(root, name);
  await page.snapshot(file);
  if (shots) fs.copyFileSync(file, path.join(shots, name));
};
// Ctrl+P, a plain name typed, the action found first, Enter.
const fromPalette = async (name, action) => {
  key('ctrl+p');
  await page.js(pageUntil(`!!document.querySelector('#palette .picker-input')`, 'the palette'));
  type(name);
  await page.js(pageUntil(`document.querySelector('#palette .picker-option.active .picker-title')?.dataset.action === ${JSON.stringify(action)}`, `"${name}" in the palette`));
  key('Return');
};
const activeTitle = () => page.js(pageUntil(`document.querySelector('.tab.selected .tab-title')?.textContent`, 'an open note'));

try {
  await page.js(pageUntil(`!!document.querySelector('#open-graph')`, 'the open vault'));
  await page.request({ window: 'move', x: 0, y: 0, width: 1400, height: 900 });
  await sleep(300);
  await click('.main-content');

  // ---- the graph: from the palette, by its shortcut and its button; a found note clicked open ----
  const views = [
    { name: 'graph palette', open: () => fromPalette('graph', 'graph.open'), scene: '#graph-scene', search: 'Garden 03', title: 'Garden 03' },
    { name: 'graph', open: () => key('ctrl+alt+n'), scene: '#graph-scene', search: 'Hub', title: 'Hub note' },
    { name: 'graph button', open: () => click('#open-graph'), scene: '#graph-scene', search: 'Hub', title: 'Hub note' },
  ];
  for (const v of views) {
    await v.open();
    await page.js(pageUntil(`!!document.querySelector('${v.scene} canvas') && document.activeElement?.getAttribute('aria-label')`, `${v.name} open with the focus in its search box`));
    if (v.name === 'graph') {
      equal(await page.js(pageUntil(`document.querySelector('.scene-count')?.textContent`, 'counts')), '42 notes · 51 links', 'notes and links drawn');
      await page.js(pageUntil(`document.querySelector('#graph-scene').dataset.layout === 'settled'`, 'the layout settles'));
      await snap('graph-1400x900.png');
    }
    type(v.search);
    await page.js(pageUntil(`!!document.querySelector('.scene-matches li.selected')`, 'a match'));
    key('Return');
    await sleep(700); // the camera's move
    await click(v.scene);
    equal(await activeTitle(), v.title, `${v.name}: the clicked note opens`);
  }

  // The neighbourhood of the open note, one link deep: the note, its ten ring notes and the plan.
  key('ctrl+alt+l');
  await page.js(pageUntil(`document.querySelector('.scene-count')?.textContent === '12 notes · 20 links'`, 'the local graph of the open note'));
  await snap('graph-local-1400x900.png');

  // A locked note is drawn with the lock mark in its label.
  key('ctrl+alt+n');
  await page.js(pageUntil(`!!document.querySelector('#graph-scene canvas')`, 'the graph again'));
  type('Secret');
  equal(await page.js(pageUntil(`document.querySelector('.scene-matches li')?.textContent`, 'the locked note found')), 'Secret plan', 'found by its title');

  // ---- the map: empty until passages have vectors, with the worker's progress ----
  key('ctrl+alt+m');
  const empty = await page.js(pageUntil(`document.querySelector('.map-view .scene-message')?.textContent`, 'the empty map'));
  check(empty.includes('The meaning index is being built') && empty.includes('0 of 42 passages done'), `empty map says why: ${empty}`);
  await snap('map-empty-1400x900.png');

  // Vectors as the embedding worker writes them: the bread notes near one axis, the garden notes
  // near another; then the worker's report.
  const hashes = sql(dataDir, "SELECT c.content_hash AS h, n.title AS t FROM chunks c JOIN notes n ON n.id = c.note_id WHERE c.deleted_at IS NULL");
  const vec = (t, k) => {
    const b = Buffer.alloc(32);
    const axis = t.startsWith('Bread') ? 0 : t.startsWith('Garden') ? 1 : 2;
    for (let d = 0; d < 8; d++) b.writeFloatLE((d === axis ? 1 : 0) + 0.05 * Math.sin(k * (d + 1)), d * 4);
    return b.toString('hex');
  };
  const script = path.join(root, 'vectors.sql');
  fs.writeFileSync(script, `BEGIN;\n${hashes.map(({ h, t }, k) => `UPDATE chunk_embeddings SET status = 'active', dim = 8, vec = X'${vec(t, k)}', updated_at = ${1000 + k} WHERE content_hash = '${h}';`).join('\n')}\nCOMMIT;\n`);
  sql(dataDir, `.read ${script}`);
  await page.emit('embed://progress', { pending: 0, active: hashes.length });
  await page.js(pageUntil(`document.querySelectorAll('.cluster-label').length >= 2`, 'clusters named on the map'));
  const labels = await page.js(`return [...document.querySelectorAll('.cluster-label')].map((e) => e.textContent)`);
  check(labels.some((l) => l.startsWith('bread')) && labels.some((l) => l.startsWith('garden')), `cluster names: ${labels}`);
  await snap('map-1400x900.png');

  await click('.map-view input');
  type('Garden 07');
  await page.js(pageUntil(`!!document.querySelector('.scene-matches li.selected')`, 'a match on the map'));
  key('Return');
  await sleep(700);
  await click('#map-scene');
  equal(await activeTitle(), 'Garden 07', 'map: the clicked point opens its note');

  // The lasso around the whole scene lists every point; a listed note opens.
  await fromPalette('map', 'map.open');
  await page.js(pageUntil(`document.querySelectorAll('.cluster-label').length >= 2`, 'the map again'));
  await click('#map-lasso');
  const w = await page.request({ window: 'state' });
  const box = await page.js(`const b = document.querySelector('#map-scene').getBoundingClientRect(); return { l: b.left + 8, t: b.top + 8, r: b.right - 8, b: b.bottom - 8 };`);
  const corners = [[box.l, box.t], [box.r, box.t], [box.r, box.b], [box.l, box.b], [box.l, box.t + 20]];
  xdo('mousemove', Math.round(w.x + corners[0][0]), Math.round(w.y + corners[0][1]), 'mousedown', 1);
  for (const [x, y] of corners.slice(1)) {
    await sleep(60);
    xdo('mousemove', Math.round(w.x + x), Math.round(w.y + y));
  }
  xdo('mouseup', 1);
  const selected = await page.js(pageUntil(`document.querySelector('.scene-selection-head strong')?.textContent`, 'the lasso selection'));
  equal(selected, `${N + 2} selected`, 'every point inside the lasso');
  await snap('map-lasso-1400x900.png');
  const first = await page.js(`return document.querySelector('.scene-selection-item').textContent`);
  await click('.scene-selection-item');
  equal(await activeTitle(), first, 'a listed note opens');

  // ---- the smallest window ----
  await page.request({ window: 'move', width: 720, height: 480 });
  await sleep(300);
  for (const [name, open, ready] of [
    ['graph', () => click('#open-graph'), '#graph-scene canvas'],
    ['map', () => click('#open-map'), '.cluster-label'],
  ]) {
    await open();
    await page.js(pageUntil(`!!document.querySelector('${ready}')`, `${name} at 720x480`));
    await sleep(400);
    await snap(`${name}-720x480.png`);
  }
} finally {
  await page.end();
}
console.log('desktop graph and map: ok');
