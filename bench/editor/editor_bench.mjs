// bench/editor/run.sh: see there.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, windowEnv, windowSession, pageUntil, pageCreateVault } from '../../tests/e2e/harness.mjs';

const runs = Number(process.argv[4] ?? 7);
const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-editor-bench-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const env = windowEnv(root);
const vault = path.join(root, 'Notes');

// A 2 MB note of ordinary Markdown: headings, paragraphs, lists, links, code.
function bigNote(bytes) {
  const words = 'harbour light keeper gull tide rope ledger lantern quay north wind salt chart anchor'.split(' ');
  let out = '# The long ledger\n\n';
  for (let i = 0; out.length < bytes; i++) {
    out += `## Day ${i}\n\n`;
    for (let p = 0; p < 3; p++) {
      let line = '';
      for (let w = 0; w < 60; w++) line += words[(i * 7 + p * 13 + w * 3) % words.length] + (w % 11 === 10 ? '. ' : ' ');
      out += `${line.trim()} See [[Small note]] and **${words[i % words.length]}**.\n\n`;
    }
    out += `- [ ] check the ${words[i % words.length]}\n- item with \`code\`\n\n`;
  }
  return out;
}

const page = windowSession(env, ['-a', '-s', '-screen 0 1400x900x24']);
const until = (expr, what) => page.js(pageUntil(expr, what));
const xdo = (...args) => {
  const r = spawnSync('xdotool', args, { env: { ...env, ...page.display }, encoding: 'utf8' });
  check(r.status === 0, `xdotool: ${r.stderr}`);
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  await until("!!document.querySelector('.onboarding .card')", 'the start page');
  await page.js(pageCreateVault(vault));
  await until("!!document.querySelector('.workspace')", 'the vault');
  const big = bigNote(2 * 1024 * 1024);
  fs.writeFileSync(path.join(vault, 'Long ledger.md'), big);
  fs.writeFileSync(path.join(vault, 'Small note.md'), '# Small note\n\nA few words.\n');
  for (const p of ['Long ledger.md', 'Small note.md']) await until(`!!document.querySelector('.tree-row[data-path="${p}"]')`, p);

  const results = {};
  for (const note of ['Small note.md', 'Long ledger.md']) {
    const size = fs.statSync(path.join(vault, note)).size;
    // Open: click in the list to the first frame with the note's text in an editor that has focus.
    const opens = [];
    for (let i = 0; i < runs; i++) {
      opens.push(await page.js(`
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const t0 = performance.now();
        document.querySelector('.tree-row[data-path=${JSON.stringify(note)}]').click();
        for (;;) {
          const view = document.querySelector('.cm-content')?.cmTile?.root?.view;
          if (view && view.state.doc.length >= ${size - 16} && document.querySelector('.editor-area .note-path')?.textContent === ${JSON.stringify(note)} && view.hasFocus) break;
          await new Promise((r) => setTimeout(r, 1));
        }
        await frame();
        await frame();
        const t = performance.now() - t0;
        document.querySelector('.tab.selected .tab-close').click();
        await new Promise((r) => setTimeout(r, 200));
        return t;`));
    }
    // Keys: from the key's event to the second frame after it (the frame that shows it).
    await page.js(`document.querySelector('.tree-row[data-path=${JSON.stringify(note)}]').click();`);
    await until(`document.querySelector('.cm-content')?.cmTile?.root?.view?.hasFocus`, 'the editor');
    await page.js(`
      window.__lat = [];
      document.addEventListener('keydown', (e) => {
        const t0 = e.timeStamp;
        requestAnimationFrame(() => requestAnimationFrame((t) => window.__lat.push(t - t0)));
      }, true);`);
    xdo('key', 'ctrl+End');
    xdo('type', '--delay', '100', 'the keeper counts gulls at dawn and dusk ');
    await until('window.__lat.length >= 40', 'the keys');
    const keys = await page.js('return window.__lat.slice(0, 40)');
    results[note] = { size, open: median(opens), openMax: Math.max(...opens), key: median(keys), keyMax: Math.max(...keys) };
    // Leave the note as it was: the typed text is discarded.
    await page.js(`document.querySelector('.tab.selected .tab-close').click();`);
    await new Promise((r) => setTimeout(r, 1500));
  }
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const s = results['Small note.md'];
  const b = results['Long ledger.md'];
  console.log(`editor bench, load ${load}, ${runs} opens and 40 keys per note (medians, max in brackets)`);
  console.log(`  small note (${s.size} B): open ${s.open.toFixed(1)} ms [${s.openMax.toFixed(1)}], key ${s.key.toFixed(1)} ms [${s.keyMax.toFixed(1)}]`);
  console.log(`  2 MB note (${b.size} B): open ${b.open.toFixed(1)} ms [${b.openMax.toFixed(1)}], key ${b.key.toFixed(1)} ms [${b.keyMax.toFixed(1)}]`);
  console.log(`  ratio 2 MB / small: open ${(b.open / s.open).toFixed(2)}, key ${(b.key / s.key).toFixed(2)}`);
} finally {
  await page.end();
}
