// bench/scenes/run.sh: see there.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, pageUntil, sql, windowEnv, windowSession } from '../../tests/e2e/harness.mjs';

const sizes = process.argv.slice(4).join(' ').split(/\s+/).filter(Boolean).map(Number);
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Resident memory (MB) of a process and all its descendants.
function treeRss(pid) {
  const children = new Map();
  for (const p of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const ppid = Number(fs.readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(p));
    } catch { /* gone */ }
  }
  let kb = 0;
  const walk = (p) => {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) kb += Number(m[1]);
    } catch { /* gone */ }
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return kb / 1024;
}

function writeVault(dir, n) {
  for (let i = 0; i < n; i++) {
    const f = path.join(dir, `f${String(i % 100).padStart(2, '0')}`, `note${String(i).padStart(6, '0')}.md`);
    if (i < 100) fs.mkdirSync(path.dirname(f), { recursive: true });
    const l = (k) => `[[note${String(k % n).padStart(6, '0')}]]`;
    fs.writeFileSync(f, `# Note ${i}\n\n#t${i % 30} ${l(i + 1)} ${l(i * 7 + 3)}\n\nSee ${l(i * 13 + 5)} and ${l(i * 31 + 11)}.\n`);
  }
}

// Clustered unit vectors (24 topics, noise) for the chunks of the notes numbered below `upTo`.
function storeVectors(dataDir, from, upTo, scratch) {
  const rows = sql(dataDir, `SELECT c.content_hash AS h, n.path AS p FROM chunks c JOIN notes n ON n.id = c.note_id WHERE c.deleted_at IS NULL`);
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const dim = 768, topics = 24;
  const centres = Array.from({ length: topics }, () => Array.from({ length: dim }, () => rand() - 0.5));
  const lines = ['BEGIN;'];
  for (const { h, p } of rows) {
    const i = Number(/note(\d+)/.exec(p)[1]);
    if (i < from || i >= upTo) continue;
    const c = centres[i % topics];
    const v = c.map((x) => x + 0.35 * (rand() - 0.5));
    const norm = Math.hypot(...v);
    const b = Buffer.alloc(dim * 4);
    v.forEach((x, d) => b.writeFloatLE(x / norm, d * 4));
    lines.push(`UPDATE chunk_embeddings SET status = 'active', dim = ${dim}, vec = X'${b.toString('hex')}', updated_at = ${1000 + i} WHERE content_hash = '${h}';`);
  }
  lines.push('COMMIT;');
  const file = path.join(scratch, 'vectors.sql');
  fs.writeFileSync(file, lines.join('\n'));
  sql(dataDir, `.read ${file}`);
}

const out = [];
for (const n of sizes) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-scenes-bench-')));
  try {
    const env = windowEnv(root);
    const vault = path.join(root, 'vault');
    writeVault(vault, n);
    const s = driverSession(env);
    const status = await s.ok('vault_pick_existing', { path: vault });
    await s.end();
    const mapSizes = n <= 10000 ? [2000, n] : [];
    if (mapSizes.length) storeVectors(status.workspace_dir, 0, mapSizes[0], root);

    const page = windowSession(env, ['-a', '-s', '-screen 0 1400x900x24']);
    const until = (expr, what) => page.js(pageUntil(expr, what));
    try {
      await until("!!document.querySelector('#open-graph')", 'the open vault');
      await page.request({ window: 'move', x: 0, y: 0, width: 1400, height: 900 });
      await until(`document.querySelector('.status-bar')?.textContent.includes(${JSON.stringify(n.toLocaleString('en-US'))})`, 'the note count');
      await new Promise((r) => setTimeout(r, 1500));
      const driverPid = Number(spawnSync('pgrep', ['-n', '-f', `${path.join(process.argv[2], 'window_driver')}`], { encoding: 'utf8' }).stdout.trim());
      const floor = treeRss(driverPid);

      // The view opens: click, then the first frame; then the page's frames for 5 s of layout.
      const opened = await page.js(`
        const t0 = performance.now();
        document.querySelector('#open-graph').click();
        for (;;) {
          const m = performance.getEntriesByName('velloran:graph:first-frame').filter((e) => e.startTime > t0 && e.detail?.notes === ${n});
          if (m.length) return { first: m[0].startTime - t0 };
          if (performance.now() - t0 > 120000) throw new Error('no first frame');
          await new Promise((r) => setTimeout(r, 5));
        }`);
      const frames = await page.js(`
        const scene = document.querySelector('#graph-scene');
        const it0 = Number(scene.dataset.iterations ?? 0);
        let frames = 0, stop = false;
        const tick = () => { frames++; if (!stop) requestAnimationFrame(tick); };
        requestAnimationFrame(tick);
        const t0 = performance.now();
        await new Promise((r) => setTimeout(r, 5000));
        stop = true;
        const s = (performance.now() - t0) / 1000;
        return { fps: frames / s, iterations: (Number(scene.dataset.iterations ?? 0) - it0) / s, running: scene.dataset.layout };`);
      const graphRss = treeRss(driverPid);
      out.push({ view: 'graph', notes: n, first_frame_ms: Math.round(opened.first), fps_during_layout: +frames.fps.toFixed(1),
        layout_iterations_per_s: +frames.iterations.toFixed(1), layout: frames.running, rss_mb: Math.round(graphRss), floor_rss_mb: Math.round(floor), load: load() });
      console.log(JSON.stringify(out[out.length - 1]));

      for (const [k, points] of mapSizes.entries()) {
        if (k > 0) {
          // Away from the map, so that it is computed when next opened, not at the report.
          await page.js(`document.querySelector('#open-graph').click();`);
          storeVectors(status.workspace_dir, mapSizes[k - 1], points, root);
          await page.emit('embed://progress', { pending: 0, active: points });
        }
        // The first opening computes the layout; before the second the vault's notes are read
        // again (as after any change), so the map shows the page's copy at once and is asked for
        // again, answered from the kept layout: the second frame of that size is the one timed.
        const times = [];
        for (let run = 0; run < 2; run++) {
          await page.js(`document.querySelector('#open-graph').click();`);
          if (run > 0) await page.emit('vault://changed', { inserted: [], updated: [], deleted: [], renamed: [] });
          await new Promise((r) => setTimeout(r, 1000));
          times.push(await page.js(`
            const t0 = performance.now();
            document.querySelector('#open-map').click();
            for (;;) {
              const m = performance.getEntriesByName('velloran:map:first-frame')
                .filter((e) => e.startTime > t0 && e.detail?.notes === ${points});
              if (m.length >= ${run + 1}) return m[${run}].startTime - t0;
              if (performance.now() - t0 > 300000) throw new Error('no map');
              await new Promise((r) => setTimeout(r, 5));
            }`));
        }
        out.push({ view: 'map', points, first_open_ms: Math.round(times[0]), kept_layout_open_ms: Math.round(times[1]),
          rss_mb: Math.round(treeRss(driverPid)), floor_rss_mb: Math.round(floor), load: load() });
        console.log(JSON.stringify(out[out.length - 1]));
      }
    } finally {
      await page.end();
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}
check(out.length > 0, 'nothing measured');
