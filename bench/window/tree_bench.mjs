// The left pane and the search in the real window (window_driver under Xvfb) on an indexed vault:
//   first rows   - from the page learning that the vault is open to the tree's first rows on
//                  screen (performance marks of the page), median of RUNS page loads
//   keystroke    - from a real key in the search box (xdotool) to the keyword results painted,
//                  p50 and p90 over the typed keys
//   fling        - the whole tree (every folder open) and the whole sorted list scrolled top to
//                  bottom in one second: frames, dropped frames (an interval over 1.5 frames), and
//                  the script time of a frame (from its start to the fling's own callback: the
//                  scroll handlers and the renders they caused);
//                  beside each, its floor in the same window: the page's own view hidden, a plain
//                  virtual list of the same size, row height and row count, its rows recycled by
//                  slot with plain DOM writes, flung the same way. A frame the floor drops too is
//                  the machine's (software rendering under Xvfb, a loaded machine), not the page's
//   memory       - resident memory of the page's process: the bare page (no vault) and the page
//                  with the vault's tree, in the same run
// Usage: node bench/window/tree_bench.mjs BIN_DIR SOURCE_DIR VAULT HOME RUNS (run.sh prepares them).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [, , binDir, sourceDir, vault, home, runsArg] = process.argv;
process.argv = [process.argv[0], process.argv[1], binDir, sourceDir];
const { windowEnv, windowSession, pageUntil, pageBridge } = await import(path.join(sourceDir, 'tests/e2e/harness.mjs'));
const RUNS = Number(runsArg ?? 5);
const env = windowEnv(home);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// Resident memory (kB) of the web processes below the session's process.
function pageMemory(rootPid) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      kids.set(Number(d), ppid);
    } catch {}
  }
  const below = (pid) => {
    for (let p = kids.get(pid); p; p = kids.get(p)) if (p === rootPid) return true;
    return false;
  };
  let web = 0;
  let ui = 0;
  for (const pid of kids.keys()) {
    if (!below(pid)) continue;
    let comm = '';
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    const rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    if (comm.startsWith('WebKitWebProces')) web += rss;
    else if (comm === 'window_driver') ui += rss;
  }
  return { web, ui };
}

const page = windowSession(env, ['-a', '-s', '-screen 0 1400x900x24']);
const xdotool = (...args) => spawnSync('xdotool', args, { env: { ...env, ...page.display } });
const out = {};
try {
  await page.js(pageUntil("!!document.querySelector('.onboarding .card')", 'the onboarding'));
  await page.request({ window: 'move', x: 0, y: 0, width: 1400, height: 900 });
  await sleep(1500);
  out.memory_bare_kb = pageMemory(page.pid);

  await page.js(`${pageBridge} await invoke('vault_pick_existing', { path: ${JSON.stringify(vault)} });`);
  const firstRows = [];
  for (let i = 0; i < RUNS; i++) {
    await page.js('location.reload()').catch(() => {});
    await sleep(300);
    const ms = await page.js(pageUntil(`(() => { const a = performance.getEntriesByName('vault:opened')[0]; const b = performance.getEntriesByName('tree:first-rows')[0]; return a && b ? b.startTime - a.startTime : 0; })()`, 'the first rows'));
    firstRows.push(ms);
  }
  out.first_rows_ms = { median: median(firstRows), all: firstRows.map((x) => Math.round(x)) };
  await sleep(2000);
  out.memory_vault_kb = pageMemory(page.pid);

  // Keystrokes in the search box, typed for real.
  xdotool('search', '--sync', '--onlyvisible', '--name', 'Velloran', 'windowfocus', '--sync');
  const times = [];
  for (const word of ['lantern', 'harbor', 'quartz', 'meadow', 'copper']) {
    xdotool('key', 'ctrl+k');
    await page.js(pageUntil("!!document.querySelector('#finder .picker-input')", 'the search'));
    await page.js("performance.clearMeasures('search:keystroke-to-results')");
    for (const ch of word) {
      xdotool('type', ch);
      await sleep(250);
    }
    await sleep(400);
    times.push(...(await page.js("return performance.getEntriesByName('search:keystroke-to-results').map((m) => m.duration)")));
    xdotool('key', 'Escape');
    await sleep(200);
  }
  out.keystroke_to_results_ms = { p50: pct(times, 0.5), p90: pct(times, 0.9), n: times.length };

  // A one-second fling over the whole tree (every folder open) and the whole list, each followed
  // by its floor.
  const fling = (sel, rowHeight) => `
    const el = document.querySelector(${JSON.stringify(sel)});
    el.scrollTop = 0;
    await new Promise((r) => setTimeout(r, 300));
    const max = el.scrollHeight - el.clientHeight;
    const stamps = [];
    const script = [];
    await new Promise((done) => {
      let t0 = 0;
      const step = (t) => {
        if (!t0) t0 = t;
        stamps.push(t);
        // What ran in this frame before this callback: the scroll handlers and the renders they caused.
        script.push(performance.now() - t);
        const f = Math.min(1, (t - t0) / 1000);
        el.scrollTop = max * f;
        if (f < 1) requestAnimationFrame(step); else done();
      };
      requestAnimationFrame(step);
    });
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
    const frame = [...gaps].sort((a, b) => a - b)[Math.floor(gaps.length / 2)];
    const ms = (x) => Math.round(x * 10) / 10;
    const mid = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    return { rows: Math.round(el.scrollHeight / ${rowHeight}), frames: gaps.length, frame_ms: frame, dropped: gaps.filter((g) => g > frame * 1.5).length, worst_ms: Math.max(...gaps),
      script_ms: { median: ms(mid(script.slice(1))), max: ms(Math.max(...script.slice(1))) } };`;
  // The floor: the page's view hidden, a plain list in the place and size of `sel`.
  const floor = (sel, rowHeight) => `
    const like = document.querySelector(${JSON.stringify(sel)});
    const b = like.getBoundingClientRect();
    const rows = Math.round(like.scrollHeight / ${rowHeight});
    const app = document.getElementById('root');
    app.style.display = 'none';
    const el = document.createElement('div');
    el.id = 'floor-list';
    el.style.cssText = 'position:fixed;overflow-y:auto;left:' + b.left + 'px;top:' + b.top + 'px;width:' + b.width + 'px;height:' + b.height + 'px';
    const inner = document.createElement('div');
    inner.style.cssText = 'position:relative;height:' + rows * ${rowHeight} + 'px';
    el.appendChild(inner);
    const slots = Math.ceil(b.height / ${rowHeight}) + 1;
    const pool = [];
    for (let k = 0; k < slots; k++) {
      const r = document.createElement('div');
      r.style.cssText = 'position:absolute;left:0;right:0;top:0;padding-left:8px;white-space:nowrap;overflow:hidden;height:${rowHeight}px;line-height:${rowHeight}px';
      inner.appendChild(r);
      pool.push(r);
    }
    const draw = () => {
      const first = Math.floor(el.scrollTop / ${rowHeight});
      for (let k = 0; k < slots; k++) {
        const i = first + k;
        const r = pool[i % slots];
        if (i >= rows) { r.style.display = 'none'; continue; }
        r.style.display = '';
        r.style.transform = 'translateY(' + i * ${rowHeight} + 'px)';
        r.textContent = 'Row ' + i;
      }
    };
    el.addEventListener('scroll', draw);
    document.body.appendChild(el);
    draw();
    return await (async () => { ${fling('#floor-list', rowHeight)} })();`;
  const withFloor = async (sel, rowHeight) => {
    const page_ = await page.js(fling(sel, rowHeight));
    const bare = await page.js(floor(sel, rowHeight));
    await page.js("document.getElementById('floor-list').remove(); document.getElementById('root').style.display = '';");
    await sleep(500);
    return { page: page_, floor: bare };
  };
  const folders = await page.js(`${pageBridge} return await invoke('vault_folders');`);
  const root = (await page.js(`${pageBridge} return await invoke('vault_status');`)).vault_path;
  await page.js(`localStorage.setItem('velloran.tree.expanded:' + ${JSON.stringify(root)}, JSON.stringify(${JSON.stringify(folders)})); location.reload();`).catch(() => {});
  await page.js(pageUntil("document.querySelectorAll('#file-tree .tree-row').length > 10", 'the open tree'));
  await sleep(1000);
  out.fling_tree = await withFloor('#file-tree', 28);
  await page.js("document.querySelector('.segmented button:nth-child(2)').click()");
  await page.js(pageUntil("document.querySelectorAll('#sorted-list .note-row[data-id]').length > 5", 'the list'));
  out.fling_list = await withFloor('#sorted-list', 52);
} finally {
  await page.end();
}
console.log(JSON.stringify(out, null, 1));
