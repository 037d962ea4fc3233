// Replays against a running `velloran mcp --http` (and, where the transport matters, `velloran
// mcp` over standard input and output) the requests and loads that once took the server down,
// locked clients out or lost data. Everything stays on the loopback interface, and every case
// has a time limit: a case that hangs fails instead of holding up the run.
//
// Usage: node mcp_attack.mjs BIN_DIR SOURCE_DIR [CASE_NAME...]
//
// A case is one entry of `cases` below: a name, a time limit and an async function that gets
// the context (`ctx`, built in `main`) and throws (through `check`/`equal`/`fail` or a rejected
// promise) when the server misbehaves. Add a case by adding an entry; the helpers of the
// context (sessions, tool calls, raw connections, a stdio server, new vaults) are there to be
// reused.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { freePort, loadSdk, makeVault, sql, startServer, velloran } from '../e2e/harness.mjs';

// The checks throw (the harness's end the process), so that one failing case does not stop the
// others.
function check(cond, message) {
  if (!cond) throw new Error(message);
}
function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e.slice(0, 500)}, got ${a.slice(0, 500)}`);
}

// ---- the cases ----

const NESTING = 100000;
const nested = (open, close) => open.repeat(NESTING) + '1' + close.repeat(NESTING);
// Request texts nested far past any sane depth, in arrays and in objects.
const deepRequests = (id) => [
  { jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'read_note', arguments: { path: '@' } } },
].flatMap((base) => [['[', ']'], ['{"k":', '}']].map(([o, c]) => JSON.stringify(base).replace('"@"', nested(o, c))));

const cases = [
  {
    name: 'deeply nested request over http',
    seconds: 20,
    async run(ctx) {
      const sid = await ctx.openSession();
      for (const text of deepRequests(1)) {
        const r = await ctx.post(text, sid);
        equal(r.status, 400, 'status of a deeply nested request');
        equal((await r.json()).error.code, -32700, 'error code of a deeply nested request');
      }
      await ctx.ping(sid);
    },
  },
  {
    name: 'deeply nested request over stdio',
    seconds: 20,
    async run(ctx) {
      const lines = [ctx.initializeText(0), ...deepRequests(1), JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' })];
      const { code, replies } = await ctx.runStdio(ctx.vault, lines);
      equal(code, 0, 'exit code of the stdio server');
      equal(replies.filter((r) => r.error && r.error.code === -32700).length, 2, 'parse errors for the nested requests');
      check(replies.some((r) => r.id === 2 && r.result), `no answer to the ping after them: ${JSON.stringify(replies).slice(0, 300)}`);
    },
  },
  {
    name: 'many searches at once on the shared connection pool',
    seconds: 25,
    async run(ctx) {
      // Each call holds a connection while it works through every note; a call that then waited
      // for a second connection would wait for ever once all of them were held that way.
      const sid = await ctx.openSession();
      const calls = [
        ['search_notes', { limit: 100 }],
        ['search_notes', { query: 'note', limit: 100 }],
        ['search_notes', { tag: 't3', sort: 'title', limit: 100 }],
        ['list_notes', { limit: 500 }],
        ['list_folders', {}],
      ];
      for (let round = 0; round < 4; round++) {
        const answers = await Promise.all(Array.from({ length: 40 }, (_, i) => ctx.callTool(sid, ...calls[i % calls.length])));
        for (const r of answers) check(!r.error, `a call failed: ${JSON.stringify(r.error)}`);
      }
    },
  },
  {
    name: 'a session per task, never deleted (2,000 SDK connect and close cycles)',
    seconds: 120,
    async run(ctx) {
      for (let i = 0; i < 2000; i++) {
        const { client } = await ctx.sdkClient();
        await client.close();  // sends no DELETE
      }
      const { client } = await ctx.sdkClient();
      await client.ping();
      await client.listTools();
      await client.close();
    },
  },
  {
    name: 'an unauthenticated 17 MB request body',
    seconds: 20,
    async run(ctx) {
      const r = await ctx.rawRequest({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: 'x'.repeat(17 << 20) });
      equal(r.status, 401, 'status of a 17 MB request without the token');
      equal(r.body, 'unauthorized: send Authorization: Bearer <token>', 'body of the refusal');
      await ctx.ping(await ctx.openSession());
    },
  },
  {
    name: '600 idle connections, then a client with the token',
    seconds: 20,
    async run(ctx) {
      const idle = await ctx.idleConnections(600);
      try {
        const started = Date.now();
        const sid = await ctx.openSession();
        await ctx.ping(sid);
        const took = Date.now() - started;
        check(took < 1000, `a client with the token waited ${took} ms behind idle connections`);
      } finally {
        idle.forEach((s) => s.destroy());
      }
    },
  },
  {
    name: 'symbolic links into a locked folder',
    seconds: 20,
    async run(ctx) {
      // A locked folder, a link to it and a link to its note: no tool reads, changes or adds to
      // the locked note through either.
      fs.mkdirSync(path.join(ctx.vault, 'Locked'));
      fs.writeFileSync(path.join(ctx.vault, 'Locked/secret.md'), 'secret words');
      sql(ctx.dataDir, "INSERT INTO folder_locks (path, locked_at) VALUES ('Locked', 0)");
      fs.symlinkSync('Locked', path.join(ctx.vault, 'alias'));
      fs.symlinkSync('../Locked/secret.md', path.join(ctx.vault, 'f00/x.md'));
      const sid = await ctx.openSession();
      for (const p of ['alias/secret.md', 'f00/x.md']) {
        for (const [name, args] of [['read_note', {}], ['update_note', { content: 'gone' }], ['append_note', { content: 'more' }],
          ['edit_note', { old_string: 'secret', new_string: 'public' }], ['rename_note', { new_path: 'f00/moved.md' }],
          ['delete_note', {}]]) {
          const r = await ctx.callTool(sid, name, { path: p, ...args });
          check(r.error && r.error.code === -32602, `${name} ${p} was not refused: ${JSON.stringify(r).slice(0, 300)}`);
        }
      }
      const made = await ctx.callTool(sid, 'create_note', { path: 'alias/new', content: 'x' });
      check(!JSON.stringify(made).includes('alias/new'), `create_note went through the link: ${JSON.stringify(made)}`);
      equal(fs.readdirSync(path.join(ctx.vault, 'Locked')), ['secret.md'], 'files in the locked folder');
      equal(fs.readFileSync(path.join(ctx.vault, 'Locked/secret.md'), 'utf8'), 'secret words', 'the locked note');
      check(fs.lstatSync(path.join(ctx.vault, 'f00/x.md')).isSymbolicLink(), 'the linked note file was replaced');
    },
  },
  {
    name: 'appends to one note from two processes at once',
    seconds: 60,
    async run(ctx) {
      // The HTTP server and a stdio server append to the same note at the same time: every line
      // acknowledged by either is in the note afterwards, once.
      const sid = await ctx.openSession();
      const made = await ctx.callTool(sid, 'create_note', { path: 'f01/log.md', content: 'log' });
      check(made.result, `create_note: ${JSON.stringify(made)}`);
      const N = 40;
      const call = (id, line) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call',
        params: { name: 'append_note', arguments: { path: 'f01/log.md', content: line } } });
      const overHttp = Promise.all(Array.from({ length: N }, async (_, i) => {
        const r = await ctx.callTool(sid, 'append_note', { path: 'f01/log.md', content: `http ${i}` });
        return r.result && !r.result.isError ? `http ${i}` : null;
      }));
      const overStdio = ctx.runStdio(ctx.vault, [ctx.initializeText(0), ...Array.from({ length: N }, (_, i) => call(i + 1, `stdio ${i}`))]);
      const [httpLines, stdio] = await Promise.all([overHttp, overStdio]);
      const acknowledged = [...httpLines.filter(Boolean),
        ...stdio.replies.filter((r) => r.id > 0 && r.result && !r.result.isError).map((r) => `stdio ${r.id - 1}`)];
      check(acknowledged.length > N, `too few appends answered: ${acknowledged.length}`);
      const lines = fs.readFileSync(path.join(ctx.vault, 'f01/log.md'), 'utf8').split('\n');
      for (const line of acknowledged) equal(lines.filter((l) => l === line).length, 1, `"${line}" in the note`);
    },
  },
  {
    name: 'eight processes opening one new vault at once',
    seconds: 30,
    async run(ctx) {
      const fresh = makeVault();
      const lines = [ctx.initializeText(0)];
      const runs = await Promise.all(Array.from({ length: 8 }, () => ctx.runStdio(fresh.vault, lines, fresh.env)));
      for (const { code, stderr, replies } of runs) {
        equal(code, 0, `exit code (${stderr.trim().split('\n').pop()})`);
        check(replies.length === 1 && replies[0].result, `initialize answer: ${JSON.stringify(replies)}`);
      }
    },
  },
];

// ---- the context ----

function timeLimit(seconds, what) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no result after ${seconds} s`)), seconds * 1000).unref());
}

// A vault with enough notes that searches and lists do real work.
function writeNotes(vault, count) {
  const words = ['river', 'garden', 'signal', 'lantern', 'copper', 'harbor', 'meadow', 'quartz', 'violet', 'summit', 'note'];
  for (let i = 0; i < count; i++) {
    const dir = path.join(vault, `f${String(Math.floor(i / 100)).padStart(2, '0')}`);
    fs.mkdirSync(dir, { recursive: true });
    const body = Array.from({ length: 40 }, (_, w) => words[(i * 7 + w * 3) % words.length]).join(' ');
    fs.writeFileSync(path.join(dir, `n${i}.md`), `# Note ${i}\n\n${body} [[n${(i + 1) % count}]] #t${i % 10}\n`);
  }
}

async function main() {
  const [, , binDir, , ...only] = process.argv;
  const sdk = await loadSdk();
  const { vault, env, dataDir } = makeVault();
  writeNotes(vault, 2000);
  const indexed = spawn(path.join(binDir, 'index_vault'), [vault], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let indexErr = '';
  indexed.stderr.on('data', (d) => (indexErr += d));
  const indexCode = await new Promise((resolve) => indexed.on('exit', resolve));
  equal(indexCode, 0, `index_vault (${indexErr})`);

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const server = await startServer(['--vault', vault, '--http', `127.0.0.1:${port}`], env, 'serving over streamable http');
  process.on('exit', () => server.exit || server.proc.kill('SIGKILL'));
  check(!server.exit, `server ended at start: ${server.stderr}`);
  const token = fs.readFileSync(path.join(dataDir, 'mcp_http_token'), 'utf8').trim();
  const auth = { Authorization: `Bearer ${token}` };

  let nextId = 1000;
  const ctx = {
    base, token, vault, env, dataDir, sdk,
    initializeText: (id) => JSON.stringify({
      jsonrpc: '2.0', id, method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'attack', version: '1' } },
    }),
    // One POST to /mcp with the token (and the session when given).
    post: (body, sid, headers = {}) => fetch(`${base}/mcp`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json', ...auth, ...(sid ? { 'Mcp-Session-Id': sid } : {}), ...headers },
      body,
    }),
    async openSession() {
      const r = await ctx.post(ctx.initializeText(0));
      equal(r.status, 200, 'status of initialize');
      await r.text();
      return r.headers.get('mcp-session-id');
    },
    async ping(sid) {
      const r = await ctx.post(JSON.stringify({ jsonrpc: '2.0', id: nextId++, method: 'ping' }), sid);
      equal(r.status, 200, 'status of a ping');
      equal((await r.json()).result, {}, 'ping result');
    },
    // The JSON-RPC answer of one tools/call: {result} or {error}.
    async callTool(sid, name, args) {
      const r = await ctx.post(JSON.stringify({ jsonrpc: '2.0', id: nextId++, method: 'tools/call', params: { name, arguments: args } }), sid);
      equal(r.status, 200, `status of ${name}`);
      return r.json();
    },
    // A connected SDK client over streamable HTTP with the token.
    async sdkClient() {
      const transport = new sdk.StreamableHTTPClientTransport(new URL(`${base}/mcp`), { requestInit: { headers: auth } });
      const client = new sdk.Client({ name: 'attack', version: '1.0.0' });
      await client.connect(transport);
      return { client, transport };
    },
    // One request on a connection of its own (never one kept alive from an earlier request);
    // resolves with the status and the body text.
    rawRequest({ method, target = '/mcp', headers = {}, body = '' }) {
      return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false }, (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (d) => (text += d));
          res.on('end', () => resolve({ status: res.statusCode, body: text }));
        });
        req.on('error', reject);
        req.end(body);
      });
    },
    // `count` connected sockets that send nothing.
    async idleConnections(count) {
      const sockets = await Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
        const s = net.connect(port, '127.0.0.1', () => resolve(s));
        s.on('error', (e) => (s.connecting ? reject(e) : undefined));
      })));
      return sockets;
    },
    // `velloran mcp` over standard input and output on `vaultDir`: writes the lines, closes its
    // input and resolves with the exit code, the parsed replies and standard error.
    runStdio(vaultDir, lines, runEnv = env) {
      return new Promise((resolve) => {
        const proc = spawn(velloran, ['mcp', '--vault', vaultDir], { env: runEnv, stdio: ['pipe', 'pipe', 'pipe'] });
        let out = '';
        let err = '';
        proc.stdout.on('data', (d) => (out += d));
        proc.stderr.on('data', (d) => (err += d));
        proc.stdin.on('error', () => {});
        proc.on('exit', (code, signal) => resolve({
          code: code ?? signal,
          stderr: err,
          replies: out.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l)),
        }));
        proc.stdin.end(lines.map((l) => l + '\n').join(''));
      });
    },
  };

  let failed = 0;
  for (const c of cases.filter((c) => only.length === 0 || only.includes(c.name))) {
    const started = Date.now();
    try {
      await Promise.race([c.run(ctx), timeLimit(c.seconds, c.name)]);
      if (server.exit) throw new Error(`the server ended: ${JSON.stringify(server.exit)}\n${server.stderr.slice(-2000)}`);
      console.log(`PASS ${c.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}: ${e.stack || e}`);
      if (server.exit) break;  // nothing more to attack
    }
  }
  server.proc.kill('SIGTERM');
  process.exit(failed ? 1 : 0);
}

await main();
