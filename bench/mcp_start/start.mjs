// One start of `velloran mcp` over stdio on an indexed vault: prints "initialize <ms>" (from the
// spawn to the answer of initialize), "check <ms>" (the start-up check's own time, as its log line
// gives it), "checked <ms>" (from the spawn to that line) and "exit <ms>" (from closing the input
// to the end of the process); with a model beside the program also "model <ms>" (from the spawn
// to the model being in place, the line that starts the vector index's build).
// Usage: node start.mjs VELLORAN VAULT
import { spawn } from 'node:child_process';

const [, , velloran, vault] = process.argv;
const started = performance.now();
const proc = spawn(velloran, ['mcp', '--vault', vault], { stdio: ['pipe', 'pipe', 'pipe'] });
let log = '';
let out = '';
let checked = null;
let model = null;
proc.stderr.on('data', (d) => {
  log += d;
  if (checked === null && log.includes('velloran mcp: vault checked')) checked = performance.now() - started;
  if (model === null && log.includes('velloran mcp: building vector index')) model = performance.now() - started;
});
const initialized = new Promise((resolve) => proc.stdout.on('data', (d) => {
  out += d;
  if (out.includes('\n')) resolve(performance.now() - started);
}));
const exited = new Promise((resolve) => proc.on('exit', resolve));
proc.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {
  protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } })}\n`);
const initMs = await initialized;
while (checked === null || (log.includes('semantic=true') && model === null)) {
  if (proc.exitCode !== null) throw new Error(`the server ended:\n${log}`);
  await new Promise((r) => setTimeout(r, 5));
}
const closing = performance.now();
proc.stdin.end();
await exited;
console.log(`initialize ${initMs.toFixed(1)}`);
console.log(`check ${/vault checked ms=(\d+)/.exec(log)[1]}`);
console.log(`checked ${checked.toFixed(1)}`);
console.log(`exit ${(performance.now() - closing).toFixed(1)}`);
if (model !== null) console.log(`model ${model.toFixed(1)}`);
