// A byte that is not UTF-8 in a file the program reads never takes it down: for each reader
// whose error or text reaches a reply, the reply is written as valid JSON text (the raw line
// decodes strictly as UTF-8), and the program answers the next call.
import fs from 'node:fs';
import path from 'node:path';
import { check, driverSession, equal, makeVault } from './harness.mjs';

const { root, vault, dataDir, env } = makeVault();
const withFF = (text) => {
  // "@" marks where the 0xFF byte goes.
  const [before, after] = text.split('@');
  return Buffer.concat([Buffer.from(before), Buffer.from([0xff]), Buffer.from(after)]);
};

const s = driverSession(env);
await s.ok('vault_pick_existing', { path: vault });

const rows = [
  {
    name: 'the imported shortcuts in the data folder, through obsidian_settings',
    file: path.join(dataDir, 'obsidian_hotkeys.json'), bytes: withFF('[{"action": "search", "key": "@"}]'),
    cmd: 'obsidian_settings', args: {},
    err: { kind: 'ObsidianHotkeys', message: 'json error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 31', retriable: false },
  },
  {
    name: 'the same file, through obsidian_set_css_theme',
    file: path.join(dataDir, 'obsidian_hotkeys.json'), bytes: withFF('[{"act@'),
    cmd: 'obsidian_set_css_theme', args: { cssTheme: 'Zen' },
    err: { kind: 'ObsidianHotkeys', message: 'json error: syntax error while parsing object key - invalid string: ill-formed UTF-8 byte at line 1 column 7', retriable: false },
  },
  {
    name: "Obsidian's shortcuts, through obsidian_import",
    file: path.join(vault, '.obsidian/hotkeys.json'), bytes: withFF('{"editor:save": [{"key": "@"}]}'),
    cmd: 'obsidian_import', args: { strategy: 'imported' },
    err: { kind: 'ObsidianImport', message: 'io error: stream did not contain valid UTF-8', retriable: false },
  },
  {
    name: 'a template, through templates_list',
    file: path.join(vault, 'templates/Daily.md'), bytes: withFF('# Day @\n'),
    cmd: 'templates_list', args: { folder: '' },
    ok: [{ name: 'Daily', content: '' }],
  },
  {
    name: 'the template settings, through obsidian_templates_folder',
    file: path.join(vault, '.obsidian/templates.json'), bytes: withFF('{"folder": "@"}'),
    cmd: 'obsidian_templates_folder', args: {},
    ok: null,
  },
  {
    name: 'the recent-vaults list, through vault_recent',
    file: path.join(root, 'data/Velloran/recent.json'), bytes: withFF('{"recent": ["@"], "last": null}'),
    cmd: 'vault_recent', args: {},
    err: { kind: 'Io', message: 'io error: stream did not contain valid UTF-8', retriable: false },
  },
];

for (const row of rows) {
  fs.mkdirSync(path.dirname(row.file), { recursive: true });
  const before = fs.existsSync(row.file) ? fs.readFileSync(row.file) : null;
  fs.writeFileSync(row.file, row.bytes);
  const reply = await s.call(row.cmd, row.args);
  // The driver's output is read as UTF-8: a byte that is not would show as U+FFFD.
  check(!reply.raw.includes('\uFFFD'), `${row.name}: the reply carries a byte that is not UTF-8: ${reply.raw}`);
  if ('err' in row) equal(reply.err, row.err, row.name);
  if ('ok' in row) check('ok' in reply, reply.raw), equal(reply.ok, row.ok, `${row.name}: ${reply.raw}`);
  equal(await s.ok('ping'), 'pong', `${row.name}: the program answers afterwards`);
  if (before === null) fs.rmSync(row.file); else fs.writeFileSync(row.file, before);
}
await s.end();
console.log('ok');
