// The front end ends or restarts the program (a real process): a restart replaces the process
// with a fresh start of the same program (same process id, start-up run again, the single-instance
// socket taken again), and an exit ends it with the code the page gave.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir, check, driverSession, equal } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-process-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), XDG_RUNTIME_DIR: path.join(home, 'run'), NO_COLOR: '1', LANG: 'C' };
const driver = path.join(binDir, 'desktop_driver');
const cmdline = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');

const s = driverSession(env);
await s.event('vault://onboarding', 1);
const before = cmdline(s.pid);
equal(await s.ok('plugin:process|restart'), null, 'restart answers the page first');
// The start-up of the new program runs its auto-open again, in the same process.
await s.event('vault://onboarding', 2);
equal(await s.ok('ping'), 'pong', 'the restarted program answers');
equal(cmdline(s.pid), before, 'the same process runs the same command line');
const second = spawnSync(driver, [], { env, encoding: 'utf8', timeout: 30000, input: '' });
equal(second.status, 0, `a second start hands over to the restarted program (stderr: ${second.stderr})`);
check(second.stderr.includes('handed over'), `second start's log: ${second.stderr}`);

const refused = await s.call('plugin:process|exit', { code: 'soon' });
equal(refused.err, 'invalid args `code` for command `plugin:process|exit`: expected a 32-bit integer', 'a bad code');
equal(await s.ok('plugin:process|exit', { code: 7 }), null, 'exit answers the page first');
await s.end(7);
console.log('ok');
