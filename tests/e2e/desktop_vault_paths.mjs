// Every desktop command finds a note's file by its name on disk and stays inside the vault,
// through tools/desktop_driver: decomposed (NFD) names as files copied from a Mac have them;
// symbolic links inside the vault, which no command follows; hidden targets; a rename of a file
// as a folder; NUL bytes in vault paths and attachment hints; a folder holding a Markdown file
// that no row can hold.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, sql } from './harness.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-paths-'));
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1', LANG: 'C' };
const vault = path.join(home, 'vault');
const outside = path.join(home, 'outside');
const write = (rel, text, root = vault) => {
  fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
  fs.writeFileSync(path.join(root, rel), text);
};
const nfd = (t) => t.normalize('NFD');
const onDisk = (rel) => fs.existsSync(path.join(vault, rel));
const listing = (rel = '') => fs.readdirSync(path.join(vault, rel)).sort();

write(`${nfd('Café')}/${nfd('résumé')}.md`, 'Résumé\n');
write(`${nfd('Café')}/menu.md`, 'Menu\n');
write(`${nfd('Été')}/plan.md`, 'Plan\n');
write('a.md', 'A\n');
write('elsewhere.md', 'a file\n');
write('deep/keep.txt', 'outside file\n', outside);
write('deep/note.md', 'outside note\n', outside);
fs.symlinkSync(outside, path.join(vault, 'out'));
fs.symlinkSync(path.join(vault, nfd('Été')), path.join(vault, 'inner'));

const s = driverSession(env);
await s.event('vault://onboarding');
const data = (await s.ok('vault_pick_existing', { path: vault })).workspace_dir;
const idOf = (p) => sql(data, `SELECT id FROM notes WHERE deleted_at IS NULL AND path = '${p}'`)[0]?.id;
const outsideFiles = () => fs.readdirSync(path.join(outside, 'deep')).sort();

// ---- decomposed names on disk, composed keys in the index ----
const resume = idOf('Café/résumé.md');
check(resume, 'the NFD file is indexed under its NFC key');
await s.ok('note_rename', { id: idOf('Café/menu.md'), newRelativePath: 'Café/carte' });
equal(listing(nfd('Café')), [nfd('résumé.md'), 'carte.md'].sort(), 'renamed inside the NFD folder');
await s.ok('note_rename', { id: idOf('a.md'), newRelativePath: 'Été/a' });
equal(listing(nfd('Été')), ['a.md', 'plan.md'], 'moved into the NFD folder, no NFC twin');
const created = await s.ok('note_create', { title: 'x', relativePath: 'Café/new' });
equal(created.path, 'Café/new.md', 'created under the NFC key');
await s.ok('attachment_save', { notePath: 'Café/new.md', filename: 'pic.png', extHint: null, bytesB64: 'AAAA' });
check(!listing().includes('Café') && listing().includes(nfd('Café')), `one Café folder: ${listing()}`);
await s.ok('note_delete', { id: resume });
check(!onDisk(`${nfd('Café')}/${nfd('résumé')}.md`) && fs.existsSync(path.join(vault, '.trash', `${resume}.md`)),
  'note_delete moved the NFD file into the trash');
await s.ok('note_restore', { id: resume });
await s.ok('folder_rename', { oldPath: 'Café', newPath: 'Cafe2' });
check(listing().includes('Cafe2') && !listing().includes(nfd('Café')), `folder renamed: ${listing()}`);
equal(idOf('Cafe2/résumé.md'), resume, 'the note moved with its folder');
await s.ok('folder_delete', { relativePath: 'Cafe2' });
check(!listing().includes('Cafe2'), 'folder deleted');
equal(sql(data, "SELECT COUNT(*) AS n FROM notes WHERE deleted_at IS NULL AND path LIKE 'Cafe2/%'")[0].n, 0, 'its notes trashed');

// ---- symbolic links are not part of the vault ----
const link = (p) => `symbolic link: '${p}' (links are not part of the vault, so they are not followed)`;
const refusals = [
  ['folder_delete', { relativePath: 'out/deep' }, link('out/deep')],
  ['folder_delete', { relativePath: 'out' }, link('out')],
  ['folder_delete', { relativePath: 'inner' }, link('inner')],
  ['note_rename', { id: idOf('elsewhere.md'), newRelativePath: 'out/x' }, link('out/x.md')],
  ['folder_rename', { oldPath: 'out', newPath: 'in' }, link('out')],
  ['folder_rename', { oldPath: 'Été', newPath: 'out/moved' }, link('out/moved')],
  ['folder_create', { relativePath: 'out/new' }, link('out/new')],
  ['attachment_save', { notePath: 'out/n.md', filename: 'p.png', extHint: null, bytesB64: 'AAAA' }, link('out')],
];
const hidden = (p) => `hidden folder: '${p}' (folders whose names start with '.' are not part of the vault)`;
refusals.push(
  ['note_rename', { id: idOf('elsewhere.md'), newRelativePath: '.trash/x' }, hidden('.trash/x.md')],
  ['note_rename', { id: idOf('elsewhere.md'), newRelativePath: '.obsidian/x' }, hidden('.obsidian/x.md')],
  ['folder_rename', { oldPath: 'Été', newPath: '.velloran/x' }, hidden('.velloran/x')],
  ['folder_delete', { relativePath: '.trash' }, hidden('.trash')],
  ['folder_rename', { oldPath: 'elsewhere.md', newPath: 'elsewhere2' }, "not a folder: 'elsewhere.md'"],
);
for (const [cmd, args, message] of refusals) {
  equal((await s.call(cmd, args)).err, { kind: 'InvalidArg', message, retriable: false }, `${cmd} ${JSON.stringify(args)}`);
}
equal(outsideFiles(), ['keep.txt', 'note.md'], 'nothing outside the vault changed');
check(!fs.existsSync(path.join(outside, 'new')) && !fs.existsSync(path.join(outside, 'p.png')), 'nothing written outside');
check(onDisk('elsewhere.md') && onDisk(`${nfd('Été')}/plan.md`), 'nothing moved');

// ---- NUL bytes ----
fs.mkdirSync(path.join(home, 'v'));
equal((await s.call('vault_pick_existing', { path: path.join(home, 'v\u0000/../../etc') })).err?.kind, 'InvalidVault',
  'a NUL in the picked path');
equal((await s.call('vault_create_new', { path: path.join(home, 'w\u0000x'), locale: null })).err,
  { kind: 'Io', message: 'path contains a NUL byte', retriable: false }, 'a NUL in the new vault path');
check(!fs.existsSync(path.join(home, 'w')), 'no folder before the NUL');
equal(await s.ok('attachment_save', { notePath: null, filename: 'noext', extHint: 'pn\u0000g', bytesB64: 'AAAA' }),
  'noext.pn_g', 'the hint cleaned as the name is');

// ---- a Markdown file that no row can hold stays where it is ----
fs.mkdirSync(path.join(vault, 'mixed'));
write('mixed/ok.md', 'ok\n');
write('mixed/bad.md', Buffer.from([0xff, 0xfe, 0x0a]));
fs.writeFileSync(Buffer.concat([Buffer.from(path.join(vault, 'mixed') + '/'), Buffer.from([0x6e, 0xff, 0x2e, 0x6d, 0x64])]), 'x\n');
write('mixed/image.png', 'png');
const mixed = await s.call('folder_delete', { relativePath: 'mixed' });
equal(mixed.err?.kind, 'Io', `folder_delete says what it kept: ${JSON.stringify(mixed)}`);
check(/kept 2 Markdown file\(s\) that cannot be indexed/.test(mixed.err?.message), mixed.err?.message);
equal(fs.readdirSync(path.join(vault, 'mixed')).length, 2, 'the two files stay; the rest is gone');
check(sql(data, "SELECT COUNT(*) AS n FROM notes WHERE deleted_at IS NOT NULL AND path = 'mixed/ok.md'")[0].n === 1,
  'the readable note went to the trash');

await s.end();
