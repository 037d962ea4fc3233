// Links in the real window (Xvfb): a link that targets a new tab, or is clicked with Ctrl or
// Shift, opens with the desktop's default handler when its scheme is http, https, mailto or tel;
// a plain click, another scheme, or a click the page has already handled stays the page's. The
// default handler of this private desktop is a recorder.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, equal, linkRecorder, windowEnv, windowSession, requirePrograms, pageUntil } from './harness.mjs';

requirePrograms(['xvfb-run']);

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-links-')));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const links = linkRecorder(root, ['http', 'https', 'mailto', 'tel', 'ftp']);

const env = windowEnv(root, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}` });

async function opened(count) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const lines = links.opened();
    if (lines.length >= count) return lines;
    check(Date.now() < deadline, `the recorder got ${JSON.stringify(lines)}, waiting for ${count}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const page = windowSession(env, ['-a', '-s', '-screen 0 1280x800x24']);
await page.js(pageUntil("!!document.querySelector('.onboarding .card')", 'the start page'));

// Clicks a link made for the case; a click the opener leaves alone would navigate the page away,
// so a listener that runs after the opener's keeps the page where it is.
async function click(href, { target = '', ctrlKey = false, shiftKey = false, handledByPage = false } = {}) {
  return page.js(`
    const a = document.createElement('a');
    a.href = ${JSON.stringify(href)};
    a.target = ${JSON.stringify(target)};
    a.textContent = 'link';
    document.body.append(a);
    ${handledByPage ? "a.addEventListener('click', (e) => e.preventDefault(), { once: true });" : ''}
    const after = (e) => e.preventDefault();
    document.addEventListener('click', after);
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0,
      ctrlKey: ${ctrlKey}, shiftKey: ${shiftKey} }));
    document.removeEventListener('click', after);
    a.remove();
    return location.protocol;`);
}

const kept = [
  ['https://example.org/plain', {}],
  ['ftp://example.org/file', { target: '_blank' }],
  ['https://example.org/handled', { target: '_blank', handledByPage: true }],
];
for (const [href, how] of kept) await click(href, how);

// Each arrives as the page resolved it, as one argument.
const sent = [
  ["https://example.org/a?x=1&y='q' \"z\"", { target: '_blank' }, 'https://example.org/a?x=1&y=%27q%27%20%22z%22'],
  ['mailto:someone@example.org', { ctrlKey: true }, 'mailto:someone@example.org'],
  ['http://example.org/b', { shiftKey: true }, 'http://example.org/b'],
  ['tel:+15550100', { target: '_blank' }, 'tel:+15550100'],
];
const expected = [];
for (const [href, how, url] of sent) {
  equal(await click(href, how), 'velloran:', `the page stays after ${href}`);
  expected.push(url);
  equal(await opened(expected.length), expected, `opened after ${href}`);
}
// What the page kept never reached the handler, not even late.
await new Promise((r) => setTimeout(r, 500));
equal(await opened(expected.length), expected, 'only the links meant for the desktop were opened');
await page.end();
console.log('ok');
