// The real `velloran mcp` process over standard input and output, driven by the MCP SDK client.
import fs from 'node:fs';
import path from 'node:path';
import { check, checkTools, equal, loadSdk, makeVault, recordIncoming, runToEnd, velloran, watchProtocolVersion } from './harness.mjs';

const sdk = await loadSdk();
const { vault, env } = makeVault();

const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
let stderr = '';
transport.stderr?.on('data', (d) => (stderr += d));
const version = watchProtocolVersion(transport);
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
const seen = recordIncoming(transport);

equal(version.version, '2024-11-05', 'negotiated protocol version');
equal(client.getServerCapabilities(), { tools: {} }, 'server capabilities');
check(client.getInstructions()?.length > 0, 'instructions missing');
equal(Buffer.byteLength(client.getInstructions(), 'utf8'), 523, 'instructions length in bytes');
await client.ping();
await checkTools(client, seen, sdk.McpError);

// Closing the client ends standard input; the server must end by itself with code 0.
const proc = transport._process;
const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
await client.close();
const exit = await exited;
equal(exit, { code: 0, signal: null }, `exit after the client closed (stderr: ${stderr})`);
check(stderr.includes('velloran mcp: starting'), `start-up log missing on stderr: ${stderr}`);

// Failures go to standard error only, with exit code 1.
const cases = [
  [[], 'velloran mcp: no vault specified: pass --vault <path>, or open a vault in the Velloran app first\n'],
  [['--vault', vault, '--http=localhost:8787'],
   "velloran mcp: invalid --http address 'localhost:8787': invalid socket address syntax (例: 127.0.0.1:8787 / 0.0.0.0:8787)\n"],
  [['--vault', vault, '--http='],
   "velloran mcp: invalid --http address '': invalid socket address syntax (例: 127.0.0.1:8787 / 0.0.0.0:8787)\n"],
];
for (const [args, lastLine] of cases) {
  const r = runToEnd(args, env);
  equal(r.code, 1, `exit code of ${args.join(' ')}`);
  equal(r.stdout, '', `stdout of ${args.join(' ')}`);
  check(r.stderr.endsWith(lastLine), `stderr of ${args.join(' ')}: ${r.stderr}`);
  check(!r.stderr.includes('listening on'), `banner written for a bad address: ${r.stderr}`);
}
// Without --vault the last vault of the recent list is served.
fs.writeFileSync(path.join(env.XDG_DATA_HOME, 'Velloran', 'recent.json'), JSON.stringify({ recent: [vault], last: vault }));
const lastTransport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp'], env, stderr: 'pipe' });
let lastStderr = '';
lastTransport.stderr?.on('data', (d) => (lastStderr += d));
const lastClient = new sdk.Client({ name: 'e2e', version: '1.0.0' });
await lastClient.connect(lastTransport);
await lastClient.ping();
await lastClient.close();
check(lastStderr.includes(`starting vault=${fs.realpathSync(vault)} `), `last vault not served: ${lastStderr}`);

// Input that ends before initialize is a failed session start.
equal(runToEnd(['--vault', vault], env).code, 1, 'exit code without initialize');
console.log('ok');
