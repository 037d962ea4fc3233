// The real `velloran mcp --http` process, driven by the MCP SDK client with the bearer token,
// plus raw requests for the bearer check and the session rules.
import fs from 'node:fs';
import path from 'node:path';
import { check, checkTools, equal, fail, freePort, loadSdk, makeVault, recordIncoming, startServer, watchProtocolVersion } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const server = await startServer(['--vault', vault, '--http', `127.0.0.1:${port}`], env, 'serving over streamable http');
const started = [];
started.push(server);
process.on('exit', () => started.forEach((s) => s.exit || s.proc.kill('SIGKILL')));
check(!server.exit, `server ended at start: ${server.stderr}`);

const tokenFile = path.join(dataDir, 'mcp_http_token');
const token = fs.readFileSync(tokenFile, 'utf8').trim();
check(/^[0-9a-f]{64}$/.test(token), 'token file content');
check(server.stderr.includes(
  `velloran mcp: streamable http listening on http://127.0.0.1:${port}/mcp\n` +
  "velloran mcp: requests must send 'Authorization: Bearer <token>'\n" +
  `velloran mcp: token file: ${tokenFile} (アプリの 設定 > MCP でも確認できます)\n`), `banner: ${server.stderr}`);
check(!server.stderr.includes(token), 'the token appears on stderr');
check(!server.stderr.includes('non-loopback'), 'loopback address warned about');

// ---- the SDK client ----
const transport = new sdk.StreamableHTTPClientTransport(new URL(`${base}/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const version = watchProtocolVersion(transport);
const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
let transportError = null;
await client.connect(transport);
transport.onerror = (e) => (transportError = e);
const seen = recordIncoming(transport);
equal(version.version, '2024-11-05', 'negotiated protocol version');
const sessionId = transport.sessionId;
check(typeof sessionId === 'string' && sessionId.length >= 16, `session id: ${sessionId}`);
await client.ping();
await checkTools(client, seen, sdk.McpError);

const auth = { Authorization: `Bearer ${token}` };
const ping = JSON.stringify({ jsonrpc: '2.0', id: 99, method: 'ping' });
const post = (headers, body = ping) =>
  fetch(`${base}/mcp`, { method: 'POST', headers: { 'Content-Type': 'application/json', Accept: 'application/json', ...headers }, body });

// The SDK opened the session's event stream after `notifications/initialized`: a second one
// on the same session is refused while it stays open.
await new Promise((r) => setTimeout(r, 200));
const second = await fetch(`${base}/mcp`, { headers: { ...auth, Accept: 'text/event-stream', 'Mcp-Session-Id': sessionId } });
equal(second.status, 409, 'second event stream of one session');
const noStream = await fetch(`${base}/mcp`, { headers: { ...auth, 'Mcp-Session-Id': sessionId } });
equal(noStream.status, 405, 'GET without accepting an event stream');

// ---- the bearer check, byte for byte ----
const body401 = 'unauthorized: send Authorization: Bearer <token>';
for (const [what, headers, target, status] of [
  ['no header', {}, '/mcp', 401],
  ['lower-case bearer', { Authorization: `bearer ${token}` }, '/mcp', 401],
  ['two spaces', { Authorization: `Bearer  ${token}` }, '/mcp', 401],
  ['one extra character', { Authorization: `Bearer ${token}x` }, '/mcp', 401],
  ['other path without token', {}, '/other', 401],
  ['other path with token', auth, '/other', 404],
]) {
  const r = await fetch(`${base}${target}`, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: ping });
  equal(r.status, status, `status for ${what}`);
  const text = await r.text();
  if (status === 401) equal(text, body401, `401 body for ${what}`);
}

// ---- sessions ----
equal((await post(auth)).status, 400, 'POST without a session');
equal((await post({ ...auth, 'Mcp-Session-Id': 'unknown' })).status, 404, 'POST with an unknown session');
const okPing = await post({ ...auth, 'Mcp-Session-Id': sessionId, 'MCP-Protocol-Version': '2025-06-18' });
equal(okPing.status, 200, 'POST with any protocol version header');
equal(await okPing.json(), { jsonrpc: '2.0', id: 99, result: {} }, 'ping answer as JSON');

await transport.terminateSession();  // DELETE
check(transport.sessionId === undefined, 'the SDK kept the session after DELETE');
equal((await post({ ...auth, 'Mcp-Session-Id': sessionId })).status, 404, 'POST after DELETE');
await client.close();
check(!transportError || String(transportError).includes('abort'), `transport error: ${transportError}`);
check(!server.exit, `server ended: ${server.stderr}`);

// ---- a second server on the same port fails without claiming to listen ----
const clash = await startServer(['--vault', vault, '--http', `127.0.0.1:${port}`], env, '\u0000');
started.push(clash);
const clashExit = await clash.exited;
equal(clashExit.code, 1, 'exit code on a port in use');
check(!clash.stderr.includes('listening on http://') &&
  clash.stderr.includes(`velloran mcp: cannot listen on 127.0.0.1:${port}: Address already in use (os error 98)\n`),
  `stderr on a port in use: ${clash.stderr}`);
equal(clash.stdout, '', 'stdout on a port in use');

// ---- listening beyond loopback is served with a warning ----
const openPort = await freePort();
const open = await startServer(['--vault', vault, `--http=0.0.0.0:${openPort}`], env, 'serving over streamable http');
started.push(open);
check(!open.exit, `0.0.0.0 server ended: ${open.stderr}`);
check(/WARN velloran_mcp: listening on a non-loopback address: the bearer token and every request travel unencrypted over plain HTTP/.test(open.stderr),
  `no plain-HTTP warning: ${open.stderr}`);
const reach = await fetch(`http://127.0.0.1:${openPort}/mcp`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: ping });
equal(reach.status, 401, 'the 0.0.0.0 server answers');
await reach.text();

for (const s of started) if (!s.exit) s.proc.kill('SIGTERM');
if (transportError && !String(transportError).includes('abort')) fail(String(transportError));
console.log('ok');
process.exit(0);
