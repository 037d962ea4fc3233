// The read tools of the real `velloran mcp` process over standard input and output and over
// streamable HTTP, on a small vault whose index rows are written directly: each tool's main
// path and errors, and the rule that locked notes never come back in any form.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { check, equal, fail, freePort, loadSdk, makeVault, runToEnd, startServer, velloran } from './harness.mjs';

const sdk = await loadSdk();
const { vault, dataDir, env } = makeVault();

// Start once so that the index database exists with its tables.
runToEnd(['--vault', vault], env);
const notes = [
  // id, path, title, text, locked
  ['01A', 'a.md', 'Alpha', '# Alpha\n## Intro\nhello there\n', 0],
  ['01B', 'b.md', null, 'see [[a]] and [[secret]]\n', 0],
  ['01L', 'secret.md', 'Secret', 'hush\n', 1],
  ['01F', 'private/x.md', 'Hidden', 'hush\n', 0],
  ['01G', 'private/deep/er/y.md', 'Deeper', 'hush\n', 0],
];
const q = (v) => (v === null ? 'NULL' : `'${String(v).replace(/'/g, "''")}'`);
let sql = "INSERT INTO folder_locks (path, locked_at) VALUES ('private', 0);\n";
for (const [id, p, title, text, locked] of notes) {
  fs.mkdirSync(path.dirname(path.join(vault, p)), { recursive: true });
  fs.writeFileSync(path.join(vault, p), text);
  sql += `INSERT INTO notes (id, path, title, content_hash, word_count, created_at, updated_at, locked) VALUES (${q(id)}, ${q(p)}, ${q(title)}, 'h', 2, 1000, 1000, ${locked});\n`;
}
for (const [src, target, text] of [['01B', '01A', 'a'], ['01B', '01L', 'secret'], ['01L', '01A', 'a'], ['01G', '01A', 'a']]) {
  sql += `INSERT INTO links (source_id, target_id, target_text, link_type) VALUES ('${src}', '${target}', '${text}', 'wikilink');\n`;
}
for (const [id, tag] of [['01A', 'alpha'], ['01L', 'hush'], ['01G', 'hush']]) {
  sql += `INSERT INTO tags (note_id, tag) VALUES ('${id}', '${tag}');\n`;
}
sql += "INSERT INTO note_history (id, note_id, saved_at, content) VALUES (1, '01A', 0, '# Alpha\n## Intro\nhi\n');\n";
for (const id of ['01L', '01F', '01G']) {
  sql += `INSERT INTO note_history (note_id, saved_at, content) VALUES ('${id}', 0, 'old hush');\n`;
}
// Rows written behind the indexer's back: the next start-up fills their full-text rows once.
sql += "DELETE FROM app_meta WHERE key = 'fts_backfilled';\n";
const db = spawnSync('sqlite3', [path.join(dataDir, 'meta.db')], { input: sql, encoding: 'utf8' });
if (db.error || db.status !== 0) {
  const text = `sqlite3 shell failed or missing (run scripts/bootstrap): ${db.error ?? db.stderr}`;
  if (process.env.CI === 'true') fail(text);
  console.log(`SKIP: ${text}`);
  process.exit(77);
}

async function call(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  equal(r.content.length, 1, `${name}: one content item`);
  return r.content[0].text;
}

async function refusal(client, name, args) {
  try {
    await client.callTool({ name, arguments: args });
  } catch (e) {
    check(e instanceof sdk.McpError, `${name}: not an MCP error: ${e}`);
    return `${e.code} ${e.message.replace(/^MCP error -?\d+: /, '')}`;
  }
  fail(`${name} ${JSON.stringify(args)} succeeded`);
}

async function checkReadTools(client, transportName) {
  const t = (what) => `${transportName}: ${what}`;
  equal(await call(client, 'read_note', { path: '/a.md', heading: 'Intro' }),
    '{"path":"a.md","body":"## Intro\\nhello there","total_chars":29,"title":"Alpha","tags":["alpha"],' +
    '"created_at":"1970-01-01T00:00:01Z","updated_at":"1970-01-01T00:00:01Z","word_count":2,"backlink_count":1,"starred":false}',
    t('read_note'));
  equal(await refusal(client, 'read_note', { path: 'nope.md' }),
    '-32602 not found: nope.md — use search_notes or list_notes to locate the note', t('read_note missing'));
  equal(await refusal(client, 'read_note', { path: 'a.md', max_chars: -1 }).then((m) => m.startsWith('-32602 failed to deserialize parameters: ')),
    true, t('read_note bad max_chars'));
  equal(await call(client, 'note_links', { path: 'b.md' }),
    '{"path":"b.md","backlink_count":0,"backlinks":[],"outgoing_count":2,"outgoing":[' +
    '{"text":"a","path":"a.md","title":"Alpha","resolved":true},{"text":"secret","resolved":false}]}', t('note_links'));
  equal(await call(client, 'note_links', { path: 'a.md' }),
    '{"path":"a.md","backlink_count":1,"backlinks":[{"path":"b.md","title":"b"}],"outgoing_count":0,"outgoing":[]}',
    t('note_links backlinks'));
  const listed = JSON.parse(await call(client, 'list_notes', {}));
  equal(listed.notes.map((n) => n.path), ['a.md', 'b.md'], t('list_notes'));
  equal(listed.count, 2, t('list_notes count'));
  equal(await call(client, 'resolve_note', { name: '[[Alpha#Intro]]' }),
    '{"path":"a.md","ambiguous":false,"candidates":[{"path":"a.md","title":"Alpha"}]}', t('resolve_note'));
  equal(await refusal(client, 'resolve_note', { name: '[[]]' }), '-32602 name must not be empty', t('resolve_note empty'));
  equal(await call(client, 'note_history', { path: 'a.md' }),
    '{"path":"a.md","total":1,"versions":[{"id":1,"saved_at":"1970-01-01T00:00:00+00:00","chars":20}]}', t('note_history'));
  equal(await call(client, 'note_version', { path: 'a.md', version_id: 1 }), '# Alpha\n## Intro\nhi\n', t('note_version'));
  equal(await refusal(client, 'note_version', { path: 'a.md', version_id: 2 }), '-32602 version 2 not found for this note',
    t('note_version of another note'));
  equal(await call(client, 'note_diff', { path: 'a.md', from: 1 }),
    '--- version 1\n+++ current\n@@ -1,3 +1,3 @@\n # Alpha\n ## Intro\n-hi\n+hello there\n', t('note_diff'));
  equal(await call(client, 'list_tags', {}), '{"count":1,"tags":[{"tag":"alpha","count":1}]}', t('list_tags'));
  equal(await call(client, 'list_folders', {}), '{"folders":[]}', t('list_folders'));
  equal(JSON.parse(await call(client, 'search_notes', {})).results.map((n) => n.path), ['a.md', 'b.md'], t('search_notes filter'));
  const found = JSON.parse(await call(client, 'search_notes', { query: 'Alpha' }));
  equal([found.mode, found.results.map((n) => n.path)], ['keyword', ['a.md']], t('search_notes keyword'));
  equal(await call(client, 'related_notes', { path: 'a.md' }), '{"path":"a.md","count":0,"related":[]}', t('related_notes'));

  // The locked-note matrix: a note locked itself, one in a locked folder, one two levels below.
  for (const [p, why] of [['secret.md', 'is locked'], ['private/x.md', 'is under a locked folder'],
    ['private/deep/er/y.md', 'is under a locked folder']]) {
    const want = `-32602 locked: '${p}' ${why} (this note is not accessible from MCP)`;
    for (const [name, args] of [['read_note', { path: p }], ['note_links', { path: p }], ['related_notes', { path: p }],
      ['note_history', { path: p }], ['note_version', { path: p, version_id: 2 }], ['note_diff', { path: p, from: 2 }]]) {
      equal(await refusal(client, name, args), want, t(`${name} on ${p}`));
    }
  }
  for (const name of ['Secret', 'secret', 'private/x', 'Deeper', 'y']) {
    equal(await refusal(client, 'resolve_note', { name }),
      `-32602 no note matches "${name}" — use search_notes to find it by content`, t(`resolve_note ${name}`));
  }
  const everything = [await call(client, 'list_notes', {}), await call(client, 'list_tags', {}),
    await call(client, 'list_folders', {}), await call(client, 'note_links', { path: 'a.md' }),
    await call(client, 'read_note', { path: 'a.md' }), await call(client, 'search_notes', { query: 'hush' }),
    await call(client, 'search_notes', { query: 'Secret Hidden Deeper', tag: 'hush' })].join('\n');
  for (const leak of ['Secret', 'secret.md', 'private', 'Hidden', 'Deeper', 'hush']) {
    check(!everything.includes(leak), t(`"${leak}" leaked: ${everything}`));
  }
}

// Over standard input and output.
{
  const transport = new sdk.StdioClientTransport({ command: velloran, args: ['mcp', '--vault', vault], env, stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (d) => (stderr += d));
  const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);
  await checkReadTools(client, 'stdio');
  await client.close();
  check(/fts: backfilled notes.*count=5/.test(stderr), `backfill not logged: ${stderr}`);
}

// Over streamable HTTP with the bearer token.
{
  const port = await freePort();
  // The second start-up finds the full-text rows in place and logs no backfill.
  const server = await startServer(['--vault', vault, '--http', `127.0.0.1:${port}`], env, 'serving over streamable http');
  process.on('exit', () => server.exit || server.proc.kill('SIGKILL'));
  check(!server.exit, `server ended at start: ${server.stderr}`);
  const token = fs.readFileSync(path.join(dataDir, 'mcp_http_token'), 'utf8').trim();
  const transport = new sdk.StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new sdk.Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);
  await checkReadTools(client, 'http');
  check(!server.stderr.includes('backfilled'), `second backfill: ${server.stderr}`);
  await client.close();
  server.proc.kill('SIGTERM');
}
console.log('ok');
