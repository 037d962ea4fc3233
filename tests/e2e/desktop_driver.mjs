// The desktop program's back end through tools/desktop_driver: JSON requests on standard input,
// replies and events as JSON lines on standard output, logs on standard error.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir, check, equal } from './harness.mjs';

const driver = path.join(binDir, 'desktop_driver');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-driver-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));

// A clean environment: the temporary home, no locale of the machine's own.
function environment(extra) {
  const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1' };
  return { ...env, ...extra };
}

// Runs the driver over the request lines; answers the replies by id and the other lines.
function drive(requests, env) {
  const input = requests.map((r) => (typeof r === 'string' ? r : JSON.stringify(r))).join('\n') + '\n';
  const run = spawnSync(driver, [], { input, env, encoding: 'utf8', timeout: 60000 });
  check(run.status === 0, `driver exit ${run.status} ${run.signal}: ${run.stderr}`);
  const lines = run.stdout.split('\n').filter((l) => l !== '');
  const replies = new Map();
  for (const line of lines) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      check(false, `standard output carries a line that is not JSON: ${line}`);
    }
    if ('id' in message) replies.set(message.id, message);
  }
  return { replies, lines, stderr: run.stderr };
}

// ping, an unknown command, bad arguments, status and open_path without a vault, and one request
// that is not JSON; every reply is written before the driver ends.
{
  const { replies, lines } = drive([
    { id: 1, cmd: 'ping', args: {} },
    { id: 2, cmd: 'Ping' },
    { id: 3, cmd: 'note_read', args: { id: 7 } },
    { id: 4, cmd: 'note_read', args: {} },
    { id: 5, cmd: 'vault_status' },
    { id: 6, cmd: 'open_path', args: { path: '/nonexistent/a "b" & c' } },
    'not json',
  ], environment({ LANG: 'C' }));
  equal(replies.get(1), { id: 1, ok: 'pong' }, 'ping');
  equal(replies.get(2), { id: 2, err: 'Command Ping not found' }, 'unknown command');
  equal(replies.get(3), { id: 3, err: 'invalid args `id` for command `note_read`: invalid type: integer `7`, expected a string' },
    'argument of the wrong type');
  equal(replies.get(4), { id: 4, err: 'invalid args `id` for command `note_read`: command note_read missing required key id' },
    'missing argument');
  equal(replies.get(5), { id: 5, ok: null }, 'status without a vault');
  const refused = replies.get(6)?.err;
  equal([refused?.kind, refused?.retriable], ['Io', false], 'open_path of a missing path');
  equal(refused.message.startsWith('open /nonexistent/a "b" & c: ') && refused.message.includes('No such file or directory'),
    true, `open_path names the path and the system's text: ${refused.message}`);
  equal(replies.get(null)?.err?.startsWith('desktop_driver: not a JSON request'), true, 'a line that is not JSON');
  equal(lines.filter((l) => !l.startsWith('{"event"')).length, 7, 'one line per request');
}

// Many task commands at once: the end of input waits for all of them.
{
  const requests = [];
  for (let i = 0; i < 200; i++) requests.push({ id: i, cmd: i % 2 ? 'note_read' : 'vault_recent', args: { id: 'x' } });
  const { replies } = drive(requests, environment({ LANG: 'C' }));
  equal(replies.size, 200, 'replies after the end of input');
  equal(replies.get(0), { id: 0, ok: [] }, 'vault_recent without a list');
}

// os_locale follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
const locales = [
  [{ LANG: 'ja_JP.UTF-8' }, 'ja-JP'],
  [{ LANG: 'ja_JP.UTF-8', LC_ALL: 'en_US.UTF-8' }, 'en-US'],
  [{ LANG: 'C.UTF-8' }, null],
];
for (const [env, expected] of locales) {
  const { replies } = drive([{ id: 1, cmd: 'os_locale' }], environment(env));
  equal(replies.get(1), { id: 1, ok: expected }, `os_locale with ${JSON.stringify(env)}`);
}

// vault_default_new_path: Documents from the user-dirs file, else $HOME/Documents.
{
  const plain = drive([{ id: 1, cmd: 'vault_default_new_path' }], environment({}));
  equal(plain.replies.get(1), { id: 1, ok: path.join(home, 'Documents', 'Velloran') }, 'without a user-dirs file');

  fs.mkdirSync(path.join(home, 'config'), { recursive: true });
  fs.writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n');
  fs.mkdirSync(path.join(home, 'Dokumente', 'Velloran'), { recursive: true });
  const listed = drive([{ id: 1, cmd: 'vault_default_new_path' }], environment({}));
  equal(listed.replies.get(1), { id: 1, ok: path.join(home, 'Dokumente', 'Velloran-2') }, 'with a user-dirs file');
}
