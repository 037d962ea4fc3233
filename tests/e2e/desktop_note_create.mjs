// New notes, templates and exports through tools/desktop_driver: names from titles, paths and
// dropped files with numbered names on collisions, the length limit, template folders kept
// inside the vault, the Obsidian template setting, and exports written byte for byte.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, sql } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-create-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1', LANG: 'C' };
const vault = path.join(home, 'vault');
fs.mkdirSync(path.join(vault, 'Projects'), { recursive: true });
fs.mkdirSync(path.join(vault, 'Inbox'));
const s = driverSession(env);
const noVault = { kind: 'NoVault', message: 'no vault is currently open', retriable: false };

// ---- export: no vault needed ----
{
  const out = path.join(home, 'out');
  fs.mkdirSync(out);
  const text = '\u{FEFF}<p>a\r\nb</p>\n';
  equal(await s.ok('export_write', { path: path.join(out, 'a.html'), content: text }), null, 'export_write answers null');
  equal(fs.readFileSync(path.join(out, 'a.html'), 'utf8'), text, 'text written as sent');
  fs.writeFileSync(path.join(out, 'old.html'), 'x'.repeat(100));
  await s.ok('export_write', { path: path.join(out, 'old.html'), content: 'short' });
  equal(fs.readFileSync(path.join(out, 'old.html'), 'utf8'), 'short', 'replaces the whole file');
  await s.ok('export_write', { path: path.join(out, 'empty.html'), content: '' });
  equal(fs.statSync(path.join(out, 'empty.html')).size, 0, 'empty content');
  const missing = path.join(out, 'no-folder', 'a.html');
  equal((await s.call('export_write', { path: missing, content: 'x' })).err,
    { kind: 'Io', message: `write ${missing}: No such file or directory (os error 2)`, retriable: true }, 'missing folder');
  check(!fs.existsSync(path.dirname(missing)), 'no folder created');
  equal((await s.call('export_write', { path: out, content: 'x' })).err?.message, `write ${out}: Is a directory (os error 21)`, 'a folder');

  const bytes = Buffer.from([0, 1, 2, 250, 251, 252, 253, 254, 255, 0x25, 0x50, 0x44, 0x46]);
  await s.ok('export_write_bytes', { path: path.join(out, 'a.pdf'), bytesB64: bytes.toString('base64') });
  equal(fs.readFileSync(path.join(out, 'a.pdf')).toString('hex'), bytes.toString('hex'), 'bytes written as sent');
  await s.ok('export_write_bytes', { path: path.join(out, 'zero.pdf'), bytesB64: '' });
  equal(fs.statSync(path.join(out, 'zero.pdf')).size, 0, 'empty base64');
  const refused = [
    ['AAE', 'Invalid padding'],
    ['AA-_', 'Invalid symbol 45, offset 2.'],
    ['A===', 'Invalid symbol 61, offset 1.'],
    ['AAB=', 'Invalid last symbol 66, offset 2.'],
    ['AA E', 'Invalid symbol 32, offset 2.'],
    ['QUJD\n', 'Invalid symbol 10, offset 4.'],
  ];
  for (const [b64, why] of refused) {
    const target = path.join(out, 'refused.pdf');
    const r = await s.call('export_write_bytes', { path: target, bytesB64: b64 });
    equal(r.err, { kind: 'InvalidArg', message: `base64 decode: ${why}`, retriable: false }, `base64 ${JSON.stringify(b64)}`);
    check(!fs.existsSync(target), 'nothing written');
  }
}

// ---- no vault ----
for (const [cmd, args] of [['note_create', { title: 'x' }], ['note_import', { filename: 'a.md', content: '' }],
  ['templates_list', { folder: '' }], ['obsidian_templates_folder', {}]]) {
  equal((await s.call(cmd, args)).err, noVault, `${cmd} without a vault`);
}
equal(fs.readdirSync(vault).sort(), ['Inbox', 'Projects'], 'nothing written without a vault');

const status = await s.ok('vault_pick_existing', { path: vault });
const data = status.workspace_dir;
const idOf = (p) => sql(data, `SELECT id FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0]?.id;

// ---- note_create and note_import ----
{
  const cases = [
    // [command, arguments, path, file content]
    ['note_create', { title: 'Plan' }, 'Plan.md', ''],
    ['note_create', { title: 'Plan', relativePath: null }, 'Plan 2.md', ''],
    ['note_create', { title: 'Plan', relativePath: '   ' }, 'Plan 3.md', ''],
    ['note_create', { title: '' }, 'Untitled.md', ''],
    ['note_create', { title: '  ' }, 'Untitled 2.md', ''],
    ['note_create', { title: 'ignored', relativePath: 'Projects/idea' }, 'Projects/idea.md', ''],
    ['note_create', { title: 'x', relativePath: 'Nowhere/deeper/note' }, 'Nowheredeepernote.md', ''],
    ['note_create', { title: 'a:b*c?', relativePath: null }, 'abc.md', ''],
    ['note_import', { filename: 'a.md', content: '\u{FEFF}# A\r\n', folder: '/Inbox/' }, 'Inbox/a.md', '\u{FEFF}# A\r\n'],
    ['note_import', { filename: 'a.md', content: 'root', folder: null }, 'a.md', 'root'],
    ['note_import', { filename: 'a.md', content: 'second', folder: ' ' }, 'a 2.md', 'second'],
    ['note_import', { filename: 'Idea.markdown', content: 'i' }, 'Idea.md', 'i'],
    ['note_import', { filename: 'notes.txt', content: 't' }, 'notes.txt.md', 't'],
  ];
  for (const [cmd, args, rel, content] of cases) {
    const created = await s.ok(cmd, args);
    equal(Object.keys(created), ['id', 'path'], `${cmd} ${JSON.stringify(args)}: keys`);
    equal(created.path, rel, `${cmd} ${JSON.stringify(args)}: path`);
    equal(created.id, idOf(rel), `${rel}: the id of the indexed note`);
    equal(fs.readFileSync(path.join(vault, rel), 'utf8'), content, `${rel}: content`);
  }
  check(!fs.existsSync(path.join(vault, 'Nowhere')), 'no folder made from a request');

  // Taken names: a file that is not indexed, and a folder.
  fs.writeFileSync(path.join(vault, 'Loose.md'), 'on disk only');
  fs.mkdirSync(path.join(vault, 'Shelf.md'));
  equal((await s.ok('note_create', { title: 'Loose' })).path, 'Loose 2.md', 'an unindexed file is taken');
  equal((await s.ok('note_create', { title: 'Shelf' })).path, 'Shelf 2.md', 'a folder is taken');

  // The length limit counts characters before a number is added.
  // (250 bytes: the file-name limit of the file system is in bytes)
  const at = `${'é'.repeat(50)}${'a'.repeat(147)}`;
  equal((await s.ok('note_create', { title: at })).path, `${at}.md`, '200 characters pass');
  equal((await s.ok('note_create', { title: at })).path, `${at} 2.md`, 'and their numbered form');
  const over = `${at}a`;
  equal((await s.call('note_create', { title: over })).err, { kind: 'InvalidArg',
    message: 'path too long (201 chars, max 200). Windows の MAX_PATH 制限を避けるため、より短いファイル名 / 浅いフォルダ階層を使ってください。',
    retriable: false }, '201 characters');
  check(!fs.existsSync(path.join(vault, `${over}.md`)), 'nothing written');

  // Every numbered name taken: refused, nothing changes.
  fs.mkdirSync(path.join(vault, 'Full'));
  for (let n = 1; n <= 999; n++) fs.writeFileSync(path.join(vault, 'Full', n === 1 ? 'Plan.md' : `Plan ${n}.md`), '');
  const before = fs.readdirSync(path.join(vault, 'Full')).length;
  const full = await s.call('note_create', { title: 'x', relativePath: 'Full/Plan' });
  equal(full.err?.kind, 'Conflict', `all names taken: ${JSON.stringify(full)}`);
  equal(fs.readdirSync(path.join(vault, 'Full')).length, before, 'no file added');
}

// ---- templates ----
{
  const t = path.join(vault, 'templates');
  fs.mkdirSync(path.join(t, 'Sub'), { recursive: true });
  fs.writeFileSync(path.join(t, 'Daily.md'), '\u{FEFF}# {{date}}\n');
  fs.writeFileSync(path.join(t, 'agenda.MD'), 'agenda');
  fs.writeFileSync(path.join(t, 'notes.txt'), 'no');
  fs.writeFileSync(path.join(t, '.md'), 'no');
  fs.writeFileSync(path.join(t, 'a.b.md'), 'dots');
  fs.writeFileSync(path.join(t, 'Ünïcode.md'), 'u');
  fs.writeFileSync(path.join(t, 'bad.md'), Buffer.from([0xff, 0xfe]));
  fs.mkdirSync(path.join(t, 'Folder.md'));
  fs.writeFileSync(path.join(t, 'Sub', 'deep.md'), 'no');
  fs.mkdirSync(path.join(vault, 'Templates'));
  fs.writeFileSync(path.join(vault, 'Templates', 'Upper.md'), 'U');
  fs.mkdirSync(path.join(home, 'outside'));
  fs.writeFileSync(path.join(home, 'outside', 'secret.md'), 'secret');
  fs.symlinkSync(path.join(home, 'outside'), path.join(vault, 'linked'));
  // What a cloned vault may carry: links to a device, out of the vault, and a FIFO. Only the
  // link that stays in the vault is read.
  fs.symlinkSync('/dev/zero', path.join(t, 'zero.md'));
  fs.symlinkSync(path.join(home, 'outside', 'secret.md'), path.join(t, 'outside.md'));
  fs.symlinkSync(path.join(t, 'agenda.MD'), path.join(t, 'inside.md'));
  check(spawnSync('mkfifo', [path.join(t, 'pipe.md')]).status === 0, 'mkfifo');

  const expected = [
    { name: 'a.b', content: 'dots' },
    { name: 'agenda', content: 'agenda' },
    { name: 'bad', content: '' },
    { name: 'Daily', content: '# {{date}}\n' },
    { name: 'Folder', content: '' },
    { name: 'inside', content: 'agenda' },
    { name: 'outside', content: '' },
    { name: 'pipe', content: '' },
    { name: 'zero', content: '' },
    { name: 'Ünïcode', content: 'u' },
  ];
  for (const folder of ['', '   ', ' / / ', 'templates', '/templates/']) {
    equal(await s.ok('templates_list', { folder }), expected, `templates of ${JSON.stringify(folder)}`);
  }
  equal(await s.ok('templates_list', { folder: '/Templates/' }), [{ name: 'Upper', content: 'U' }], 'another folder');
  for (const folder of ['missing', '../outside', 'templates/../../outside', path.join(home, 'outside'), 'C:', 'C:/outside',
    'c:\\outside', 'linked', 'templates/Daily.md']) {
    equal(await s.ok('templates_list', { folder }), [], `no templates from ${JSON.stringify(folder)}`);
  }

  const config = path.join(vault, '.obsidian', 'templates.json');
  fs.mkdirSync(path.dirname(config));
  equal(await s.ok('obsidian_templates_folder'), null, 'no templates.json');
  const cases = [
    ['{"folder": "  /Templates/ "}', 'Templates'],
    ['{"folder": "a/b", "other": 1}', 'a/b'],
    ['{"folder": " / / "}', null],
    ['{"folder": null}', null],
    ['{}', null],
    ['{"folder": 3}', null],
    ['{"folder": "a", "folder": "b"}', null],
    ['{"folder": "a"} x', null],
    ['{"folder": "a"', null],
    ['"a"', null],
  ];
  for (const [text, want] of cases) {
    fs.writeFileSync(config, text);
    equal(await s.ok('obsidian_templates_folder'), want, `templates.json ${text}`);
  }
  fs.rmSync(config);
  fs.symlinkSync('/dev/zero', config);
  equal(await s.ok('obsidian_templates_folder'), null, 'templates.json linked to /dev/zero');
  fs.rmSync(config);
  check(spawnSync('mkfifo', [config]).status === 0, 'mkfifo');
  equal(await s.ok('obsidian_templates_folder'), null, 'templates.json as a FIFO');
}
await s.end();
console.log('ok');
