// The desktop program's peak resident memory on a vault of one large note, through
// tools/desktop_driver: the first open of the vault (its index is built while the open waits),
// then, in a new process on the same data folder, the open after the note changed on disk (the
// maintenance scan that follows the open updates the note's rows and ends with "vault://changed").
// Prints the two peaks (VmHWM) in MB, separated by a space.
//   node desktop.mjs BIN_DIR VAULT NEW_TEXT
// VAULT holds the note to index; NEW_TEXT is moved over it between the two runs.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [, , binDir, vault, newText] = process.argv;
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-bignote-desktop-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1', LANG: 'C' };

function session() {
  const proc = spawn(path.join(binDir, 'desktop_driver'), [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const events = [];
  const waiting = new Map();
  let buffer = '';
  let next = 1;
  proc.stdout.on('data', (d) => {
    buffer += d;
    for (let nl; (nl = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(nl + 1)) {
      const message = JSON.parse(buffer.slice(0, nl));
      if ('event' in message) events.push(message.event);
      else waiting.get(message.id)?.(message);
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return {
    call(cmd, args = {}) {
      const id = next++;
      proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    async until(event) {
      while (!events.includes(event)) await new Promise((r) => setTimeout(r, 50));
    },
    peakMb() {
      const status = fs.readFileSync(`/proc/${proc.pid}/status`, 'utf8');
      return Math.round(Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024);
    },
    async end() {
      proc.stdin.end();
      const code = await exited;
      if (code !== 0) throw new Error(`desktop_driver exit ${code}`);
    },
  };
}

const first = session();
await first.until('vault://onboarding');
const opened = await first.call('vault_pick_existing', { path: vault });
if (!('ok' in opened)) throw new Error(`vault_pick_existing: ${JSON.stringify(opened.err)}`);
const fresh = first.peakMb();
await first.end();

fs.renameSync(newText, path.join(vault, 'big.md'));
const second = session();
await second.until('vault://opened');
await second.until('vault://changed');
const update = second.peakMb();
await second.end();
console.log(`${fresh} ${update}`);
