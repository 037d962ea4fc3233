// One running desktop program per user, between real processes: a second start hands its command
// line over to the running one and ends with status 0, and the running one brings its window
// forward (shown, no longer minimised, focused). A socket left behind by a killed run is replaced
// by the next start.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir, check, driverSession, equal } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-single-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const runtime = path.join(home, 'run');
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), XDG_RUNTIME_DIR: runtime, NO_COLOR: '1', LANG: 'C' };
const driver = path.join(binDir, 'desktop_driver');
const socket = path.join(runtime, 'app.velloran.desktop.sock');

const first = driverSession(env);
equal(await first.ok('ping'), 'pong', 'the first start answers');
check(fs.statSync(socket).isSocket(), `no socket at ${socket}`);
const before = await first.request({ window: 'main', user: 'minimize' });
equal(before.ok, { visible: true, minimized: true, focused: false, requests: [] }, 'the minimised window');

// The second start: arguments with spaces and quotes, another working folder. It ends by itself
// (its standard input stays open) with status 0 and answers nothing.
const elsewhere = fs.mkdtempSync(path.join(home, 'cwd-'));
const second = spawnSync(driver, ['--open', 'a "b" & c'], { env, cwd: elsewhere, encoding: 'utf8', timeout: 30000, input: '{"id":1,"cmd":"ping"}\n' });
equal(second.status, 0, `second start's status (stderr: ${second.stderr})`);
equal(second.stdout, '', 'the second start answers nothing');
check(second.stderr.includes('handed over'), `second start's log: ${second.stderr}`);

const after = await first.request({ window: 'main' });
equal(after.ok, { visible: true, minimized: false, focused: true, requests: ['show', 'unminimize', 'set_focus'] },
  'the running window after the second start');
equal(await first.ok('ping'), 'pong', 'the first start still answers');

// A run killed outright leaves its socket; the next start replaces it and runs as the first.
await first.kill('SIGKILL');
check(fs.statSync(socket).isSocket(), 'the killed run left its socket');
const next = driverSession(env);
equal(await next.ok('ping'), 'pong', 'the start after the killed run answers');
const third = spawnSync(driver, [], { env, encoding: 'utf8', timeout: 30000, input: '' });
equal(third.status, 0, `a start beside it hands over (stderr: ${third.stderr})`);
equal((await next.request({ window: 'main' })).ok.requests, ['show', 'unminimize', 'set_focus'], 'the new first start was brought forward');
await next.end();
check(!fs.existsSync(socket), 'the socket is removed at a normal end');
console.log('ok');
