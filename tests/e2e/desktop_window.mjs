// The desktop program on a real display (Xvfb): the window opens the start page from the
// compiled-in front end, the page is drawn, the content security policy holds in the engine,
// calls cross the command bridge and come back, a plugin command the front end is not granted is
// refused, and the back end's events reach the page. Without a display the program says so and
// fails. Screenshots are kept in $VELLORAN_SHOTS when that is set.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { velloran, check, equal as equalText, windowEnv, windowSession, requirePrograms, pageUntil, pageBridge, pageCreateVault } from './harness.mjs';

// Page values come back through JSON objects whose keys are sorted: compare without key order.
const canon = (v) => Array.isArray(v) ? v.map(canon)
  : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v;
const equal = (actual, expected, what) => equalText(canon(actual), canon(expected), what);

requirePrograms(['xvfb-run', 'import', 'identify']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-window-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const env = windowEnv(root);
const xvfb = ['-a', '-s', '-screen 0 1400x900x24'];

// The number of distinct colours of a picture: 1 for a blank one.
function colours(png) {
  const r = spawnSync('identify', ['-format', '%k', png], { encoding: 'utf8' });
  check(r.status === 0, `identify ${png}: ${r.stderr}`);
  return Number(r.stdout.trim());
}

function keep(png, name) {
  if (process.env.VELLORAN_SHOTS) fs.copyFileSync(png, path.join(process.env.VELLORAN_SHOTS, name));
}

// Without a display: a clear message and a failure status, no window code run.
{
  const r = spawnSync(velloran, [], { env, encoding: 'utf8', timeout: 30000 });
  check(r.status !== 0 && r.status !== null, `velloran without a display ended with ${r.status}`);
  check(r.stderr.includes('cannot open the desktop window: no display'), `message: ${r.stderr}`);
}

// The real program: once its window is up, the screen is no longer blank.
{
  const shot = path.join(root, 'screen.png');
  const script = `"${velloran}" & pid=$!
for i in $(seq 60); do
  sleep 0.5
  import -window root "${shot}" 2>/dev/null && [ "$(identify -format %k "${shot}")" -gt 40 ] && break
done
kill $pid; wait $pid
exit 0`;
  const r = spawnSync('xvfb-run', [...xvfb, 'sh', '-c', script], { env, encoding: 'utf8', timeout: 90000 });
  check(r.status === 0, `xvfb-run velloran: ${r.status}\n${r.stderr}`);
  check(fs.existsSync(shot), 'no screenshot of the program');
  keep(shot, 'program.png');
  const n = colours(shot);
  check(n > 40, `the screen shows ${n} colours: the window drew nothing`);
}

const until = pageUntil;

const page = windowSession(env, xvfb);
try {
  // The start page comes from the compiled-in front end, and its modules ran: the onboarding view
  // is drawn (no vault was ever opened in this home).
  equal(await page.js(until("document.querySelector('.onboarding .card') && location.href", 'the onboarding view')),
    'velloran://localhost/index.html', 'start page address');
  equal(await page.js('return document.title'), 'Velloran', 'start page title');

  const shot = path.join(root, 'page.png');
  await page.snapshot(shot);
  keep(shot, 'onboarding.png');
  const n = colours(shot);
  check(n > 40, `the page snapshot has ${n} colours: it is blank`);

  // An inline script without a hash source is refused by the policy; the page's own bundled
  // modules ran (the view above is theirs).
  equal(await page.js(`
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.append(s);
    await new Promise((r) => setTimeout(r, 300));
    return { ran: window.__inlineRan, violations };`),
  { ran: false, violations: ['script-src-elem'] }, 'an inline script without a hash');

  // Calls through the bridge: a result, a command's error object, the shell's refusal text.
  equal(await page.js(`
    ${pageBridge}
    const outcome = async (p) => { try { return { ok: await p }; } catch (e) { return { err: e instanceof Error ? 'Error: ' + e.message : e }; } };
    return {
      ping: await outcome(invoke('ping')),
      noVault: await outcome(invoke('vault_folders')),
      refused: await outcome(invoke('plugin:fs|copy_file', { fromPath: '/etc/passwd', toPath: '/tmp/x' })),
      granted: await outcome(invoke('plugin:app|version')),
      unknown: await outcome(invoke('no_such_command')),
    };`), {
    ping: { ok: 'pong' },
    noVault: { err: { kind: 'NoVault', message: 'no vault is currently open', retriable: false } },
    refused: { err: "Command plugin:fs|copy_file not allowed by the front end's permissions" },
    granted: { ok: '0.0.45' },
    unknown: { err: 'Command no_such_command not found' },
  }, 'bridge calls');

  // An event of the back end reaches the page's listeners, and one the page sends comes back.
  await page.js(`
    ${pageBridge}
    window.__heard = [];
    await listen('test://ping', (e) => window.__heard.push(e));`);
  await page.emit('test://ping', { n: 1, text: 'ü"</script>' });
  await page.js(`${pageBridge} await invoke('plugin:event|emit', { event: 'test://ping', payload: { n: 2 } });`);
  equal(await page.js(until('window.__heard.length >= 2 && window.__heard', 'two events')),
    [{ event: 'test://ping', payload: { n: 1, text: 'ü"</script>' } }, { event: 'test://ping', payload: { n: 2 } }],
    'events in the page');

  // The page draws itself with its bundled fonts, and a new vault opens into the workspace with
  // its welcome note in the list and, once opened, in the editor.
  equal(await page.js(until("document.fonts.status === 'loaded' && document.fonts.check('16px \"Inter Variable\"')", 'the bundled font')),
    true, 'the bundled font');
  const vault = path.join(root, 'Walk vault');
  await page.js(pageCreateVault(vault));
  equal(await page.js(until("document.querySelector('.workspace .vault-name')?.textContent", 'the workspace')),
    'Walk vault', 'the workspace of the new vault');
  check(fs.readdirSync(vault).some((f) => f.endsWith('.md')), 'the new vault holds its welcome note');
  equal(await page.js(until("[...document.querySelectorAll('#file-tree .tree-row .tree-name')].map((e) => e.textContent).join()", 'the file tree')),
    'Welcome', 'the file tree');
  await page.js("document.querySelector('#file-tree .tree-row').click()");
  check((await page.js(until("document.querySelector('.cm-content')?.textContent", 'the editor'))).includes('Welcome to Velloran'),
    'the welcome note in the editor');
  const shotVault = path.join(root, 'vault.png');
  await page.snapshot(shotVault);
  keep(shotVault, 'workspace.png');
} finally {
  await page.end();
}
console.log('ok');
