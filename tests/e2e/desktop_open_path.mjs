// open_path through tools/desktop_driver on a private desktop whose default application for
// folders and documents is a recorder: the path arrives as one unchanged argument whatever it
// holds (quotes, spaces, "&", ";", a command substitution), nothing else runs, and a path that
// does not exist gives the "Io" error with the path and the system's text.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-open-path-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const data = path.join(home, 'data');
const config = path.join(home, 'config');
fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
fs.mkdirSync(config);

const recorded = path.join(home, 'arguments');
const recorder = path.join(home, 'recorder');
fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\0' "$@" > '${recorded}.tmp'\nmv '${recorded}.tmp' '${recorded}'\n`, { mode: 0o755 });
fs.writeFileSync(path.join(data, 'applications', 'recorder.desktop'),
  `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %f\n` +
  'MimeType=inode/directory;text/plain;application/octet-stream;\n');
fs.writeFileSync(path.join(config, 'mimeapps.list'), '[Default Applications]\ninode/directory=recorder.desktop\n' +
  'text/plain=recorder.desktop\napplication/octet-stream=recorder.desktop\n');

const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, NO_COLOR: '1',
  LANG: 'C', GIO_USE_VFS: 'local', DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}` };
const s = driverSession(env, { cwd: home });
await s.event('vault://onboarding');

async function recordedArguments() {
  const deadline = Date.now() + 10000;
  while (!fs.existsSync(recorded)) {
    check(Date.now() < deadline, 'the recorder did not start');
    await new Promise((r) => setTimeout(r, 20));
  }
  const args = fs.readFileSync(recorded, 'latin1').split('\0').slice(0, -1);
  fs.rmSync(recorded);
  return args;
}

for (const [name, folder] of [
  ['Export "final" & notes', true],
  ['report "v2" & more; $(touch pwned) `touch pwned` | true.html', false],
  [' spaced  twice ', true],
]) {
  const target = path.join(home, name);
  if (folder) fs.mkdirSync(target);
  else fs.writeFileSync(target, 'text\n');
  equal(await s.ok('open_path', { path: target }), null, `open_path ${name}`);
  equal(await recordedArguments(), [target], `the recorder got the path as one argument: ${name}`);
}
check(!fs.existsSync(path.join(home, 'pwned')), 'nothing but the opening ran');

const missing = path.join(home, 'gone "x" & y');
const refused = await s.call('open_path', { path: missing });
equal(refused.err?.kind, 'Io', 'a missing path is refused');
check(refused.err.message.startsWith(`open ${missing}: `) && refused.err.message.includes('No such file or directory'),
  `the message names the path and the system's text: ${refused.err.message}`);
equal(refused.err.retriable, false, 'not retriable');
await s.end();
