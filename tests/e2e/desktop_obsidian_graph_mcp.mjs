// The Obsidian settings, the link graph and the MCP settings page through tools/desktop_driver on
// a real Obsidian vault: the import's files in the data folder, the graph after the program's own
// write and after an outside edit, and the token that mcp_http_info shows opening a real
// `velloran mcp --http` server, which keeps its token until it is started again.
import fs from 'node:fs';
import path from 'node:path';
import { check, driverSession, equal, freePort, makeVault, startServer } from './harness.mjs';

const { vault, dataDir, env } = makeVault();
const files = {
  '.obsidian/app.json': '{"attachmentFolderPath": "./assets"}',
  '.obsidian/appearance.json': '{"theme": "moonstone", "accentColor": "#A1B2C3", "cssTheme": "Paper", "baseFontSize": 17}',
  '.obsidian/hotkeys.json': JSON.stringify({
    'global-search:open': [{ modifiers: ['Mod', 'Shift'], key: 'F' }],
    'app:go-back': [{ modifiers: ['Alt'], key: 'ArrowLeft' }],
    'editor:toggle-bold': [{ modifiers: ['Mod'], key: 'B' }],
  }, null, 2),
  '.obsidian/themes/Paper.css': 'body { background: ivory; }',
  '.obsidian/themes/Paper/theme.css': 'a theme folder of a newer Obsidian, not imported',
  'a.md': '# A\n\n#plan See [[b]].\n',
  'b.md': '# B\n',
};
for (const [p, text] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(vault, p)), { recursive: true });
  fs.writeFileSync(path.join(vault, p), text);
}

const s = driverSession(env);
await s.ok('vault_pick_existing', { path: vault });

// ---- Obsidian settings ----
equal(await s.ok('obsidian_settings'),
  { obsidian_import: null, should_offer: true, appearance: null, hotkeys: [], themes: [] }, 'the offer');
const imported = await s.ok('obsidian_import', { strategy: 'import' });
equal(imported, {
  obsidian_import: 'imported',
  should_offer: false,
  appearance: { theme_mode: 'light', accent_color: '#a1b2c3', base_font_size: 17, css_theme: 'Paper' },
  hotkeys: [{ action: 'search', key: 'Mod-Shift-f' }, { action: 'go_back', key: 'Alt-ArrowLeft' }],
  themes: ['Paper'],
}, 'after the import');
equal(fs.readFileSync(path.join(dataDir, 'obsidian_hotkeys.json'), 'utf8'),
  JSON.stringify(imported.hotkeys, null, 2), 'obsidian_hotkeys.json');
check(/^obsidian_import = "imported"$/m.test(fs.readFileSync(path.join(dataDir, 'workspace.toml'), 'utf8')),
  'the answer in workspace.toml');
equal(fs.readFileSync(path.join(vault, '.obsidian/hotkeys.json'), 'utf8'), files['.obsidian/hotkeys.json'],
  "Obsidian's own file unchanged");
equal(await s.ok('obsidian_theme_css', { name: 'Paper' }), files['.obsidian/themes/Paper.css'], 'the theme');
equal((await s.ok('obsidian_set_css_theme', { cssTheme: null })).appearance.css_theme, null, 'no active theme');
equal((await s.call('obsidian_import', { strategy: 'Never' })).err,
  { kind: 'InvalidArg', message: 'unknown strategy: Never', retriable: false }, 'a strategy in capitals');

// ---- the link graph ----
const edges = (g) => {
  const out = [];
  for (let i = 0; i < g.edges.length; i += 2) out.push(`${g.titles[g.edges[i]]}->${g.titles[g.edges[i + 1]]}`);
  return out.sort();
};
const nodes = (g) => g.titles.map((title, i) => [title, g.tags[i], g.weights[i]]);
const first = await s.ok('graph_data');
equal(nodes(first), [['a', ['plan'], 1], ['b', [], 1]], 'nodes');
equal(edges(first), ['a->b'], 'edges');

// The program's own write leaves the cached graph in place for a while.
const bId = first.ids[first.titles.indexOf('b')];
await s.ok('note_write', { id: bId, body: '# B\n\nBack to [[a]].\n' });
equal(await s.ok('graph_data'), first, 'cached after the program wrote a note');

// An outside edit, once the watcher has applied it, empties the cache at once.
const before = s.state.events.filter((e) => e.event === 'vault://changed').length;
fs.writeFileSync(path.join(vault, 'c.md'), '# C\n\n[[a]] [[b]]\n');
await s.event('vault://changed', before + 1);
const after = await s.ok('graph_data');
equal(edges(after), ['b->a', 'a->b', 'c->a', 'c->b'].sort(), 'edges after the outside edit');

// ---- MCP settings ----
const config = await s.ok('mcp_config');
equal(config.args, ['mcp', '--vault', vault], 'client arguments');
equal(JSON.parse(config.snippet), { mcpServers: { velloran: { command: config.command, args: config.args } } }, 'snippet');

const info = await s.ok('mcp_http_info');
const tokenFile = path.join(dataDir, 'mcp_http_token');
equal(info.token, fs.readFileSync(tokenFile, 'utf8').trim(), 'the token of the token file');
check(/^http:\/\/\d+\.\d+\.\d+\.\d+:8787\/mcp$/.test(info.url), `url: ${info.url}`);
equal(info.serve_command, `"${config.command}" mcp --vault "${vault}" --http 0.0.0.0:8787`, 'start command');
equal((await s.ok('mcp_http_info')).token, info.token, 'looking twice keeps the token');
equal(await s.ok('mcp_http_autostart_get'), false, 'no autostart off macOS');
equal((await s.call('mcp_http_set_autostart', { enabled: true })).err,
  { kind: 'Unsupported', message: 'autostart is only supported on macOS', retriable: false }, 'autostart');

// The token shown opens the server; a new token takes effect only when the server restarts.
const port = await freePort();
const server = await startServer(['--vault', vault, '--http', `127.0.0.1:${port}`], env, 'serving over streamable http');
process.on('exit', () => server.exit || server.proc.kill('SIGKILL'));
check(!server.exit, `server ended at start: ${server.stderr}`);
const ping = (token) => fetch(`http://127.0.0.1:${port}/mcp`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', Authorization: `Bearer ${token}` },
  body: JSON.stringify({
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } },
  }),
}).then((r) => r.status);
equal(await ping(info.token), 200, 'the shown token is accepted');
const renewed = await s.ok('mcp_http_regenerate_token');
check(/^[0-9a-f]{64}$/.test(renewed) && renewed !== info.token, 'a new token');
equal(fs.readFileSync(tokenFile, 'utf8'), renewed, 'the token file holds the new token');
equal(await ping(info.token), 200, 'the running server keeps the token it started with');
equal(await ping(renewed), 401, 'the new token waits for a restart');
equal((await s.ok('mcp_http_info')).token, renewed, 'mcp_http_info shows the new token');

server.proc.kill('SIGTERM');
await server.exited;
await s.end();
console.log('desktop obsidian, graph and mcp settings: ok');
