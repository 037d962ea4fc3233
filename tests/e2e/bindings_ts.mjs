// The committed bindings file compiles under the pinned TypeScript with --strict against the
// shell's script API (the stub declarations in packages/core-bindings/test/shell-stub), and the
// compiled wrappers call the bridge as the dispatcher expects and hand its answers back: values
// as they come, command errors as { status: "error" } objects, and Error instances rethrown.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { sourceDir, check, equal, fail } from './harness.mjs';

const tsc = path.join(sourceDir, 'tests/peers/node_modules/typescript/bin/tsc');
if (!fs.existsSync(tsc)) {
  const text = `typescript test peer missing at ${tsc}: run scripts/bootstrap`;
  if (process.env.CI === 'true') fail(text);
  console.log(`SKIP: ${text}`);
  process.exit(77);
}

const bindings = path.join(sourceDir, 'packages/core-bindings/src/index.ts');
const stubs = path.join(sourceDir, 'packages/core-bindings/test/shell-stub');
const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-bindings-')));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

const tsconfig = path.join(work, 'tsconfig.json');
fs.writeFileSync(tsconfig, JSON.stringify({
  compilerOptions: {
    target: 'es2022',
    module: 'es2022',
    moduleResolution: 'bundler',
    lib: ['es2022'],
    types: [],
    paths: { '@velloran/shell/*': [`${stubs}/*`] },
    outDir: path.join(work, 'out'),
  },
  files: [bindings],
}));

function runTsc(extra, what) {
  const r = spawnSync(process.execPath, [tsc, '-p', tsconfig, '--strict', ...extra], { encoding: 'utf8' });
  check(r.status === 0, `${what} failed:\n${r.stdout}${r.stderr}`);
}
runTsc(['--noEmit'], 'tsc --noEmit --strict');
runTsc([], 'tsc --strict (emit)');

// The compiled module imports the shell's modules by their bare paths: a package of mocks under
// node_modules answers them, and the test drives the mocked invoke.
const shellDir = path.join(work, 'node_modules/@velloran/shell');
fs.mkdirSync(shellDir, { recursive: true });
fs.writeFileSync(path.join(work, 'out/package.json'), '{"type":"module"}');
fs.writeFileSync(path.join(shellDir, 'package.json'), JSON.stringify({
  name: '@velloran/shell', type: 'module',
  exports: { './core': './core.js', './event': './event.js', './window': './window.js' },
}));
fs.writeFileSync(path.join(shellDir, 'core.js'), `
export const calls = [];
export const answers = { next: async () => null };
export async function invoke(...call) { calls.push(call); return answers.next(...call); }
export class Channel {}
`);
fs.writeFileSync(path.join(shellDir, 'event.js'), `
export async function listen() { return () => {}; }
export async function once() { return () => {}; }
export async function emit() {}
`);
fs.writeFileSync(path.join(shellDir, 'window.js'), 'export class ShellWindow {}\n');

const shell = await import(pathToFileURL(path.join(shellDir, 'core.js')).href);
const { commands } = await import(pathToFileURL(path.join(work, 'out/index.js')).href);

const ipcError = { kind: 'NotFound', message: 'note not found: n1', retriable: false };
const bridgeDown = new Error('bridge down');
const refused = new TypeError('Load failed');
const note = { id: 'n1', path: 'a.md', body: 'x', title: 'A', frontmatter_json: null, starred: false };

const resolve = (value) => async () => value;
const reject = (value) => async () => { throw value; };

// `resolves` is what the wrapper's promise gives, `rejects` what it rejects with (the same value).
const cases = [
  { what: 'plain value', call: () => commands.vaultAutoOpenPending(), answer: resolve(true),
    invoked: ['vault_auto_open_pending'], resolves: true },
  { what: 'nullable plain value', call: () => commands.osLocale(), answer: resolve(null),
    invoked: ['os_locale'], resolves: null },
  { what: 'plain value rejected as it is', call: () => commands.ping(), answer: reject('Command ping not found'),
    invoked: ['ping'], rejects: 'Command ping not found' },
  { what: 'ok result', call: () => commands.noteRead('n1'), answer: resolve(note),
    invoked: ['note_read', { id: 'n1' }], resolves: { status: 'ok', data: note } },
  { what: 'ok result of a command without a value', call: () => commands.vaultClose(), answer: resolve(null),
    invoked: ['vault_close'], resolves: { status: 'ok', data: null } },
  { what: 'error object', call: () => commands.noteRead('n1'), answer: reject(ipcError),
    invoked: ['note_read', { id: 'n1' }], resolves: { status: 'error', error: ipcError } },
  { what: "shell's failure text", call: () => commands.notesList('Nope', 10, 0),
    answer: reject('invalid args `sort` for command `notes_list`: unknown variant `Nope`'),
    invoked: ['notes_list', { sort: 'Nope', limit: 10, offset: 0 }],
    resolves: { status: 'error', error: 'invalid args `sort` for command `notes_list`: unknown variant `Nope`' } },
  { what: 'Error rethrown', call: () => commands.noteRead('n1'), answer: reject(bridgeDown),
    invoked: ['note_read', { id: 'n1' }], rejects: bridgeDown },
  { what: 'Error subclass rethrown', call: () => commands.vaultStatus(), answer: reject(refused),
    invoked: ['vault_status'], rejects: refused },
  { what: 'argument keys in lower camel case',
    call: () => commands.attachmentSave(null, 'a.png', 'png', 'iVBORw0K'), answer: resolve('img/a.png'),
    invoked: ['attachment_save', { notePath: null, filename: 'a.png', extHint: 'png', bytesB64: 'iVBORw0K' }],
    resolves: { status: 'ok', data: 'img/a.png' } },
  { what: 'void command', call: () => commands.noteSetStarred('n1', true), answer: resolve(null),
    invoked: ['note_set_starred', { id: 'n1', value: true }], resolves: { status: 'ok', data: null } },
];

for (const c of cases) {
  shell.calls.length = 0;
  shell.answers.next = c.answer;
  let outcome;
  try {
    outcome = { resolved: await c.call() };
  } catch (e) {
    outcome = { rejected: e };
  }
  equal(shell.calls, [c.invoked], `${c.what}: the bridge call`);
  // JSON comparison keeps the key order of the arguments object in view.
  equal(JSON.stringify(shell.calls[0]), JSON.stringify(c.invoked), `${c.what}: argument key order`);
  if ('rejects' in c) {
    check('rejected' in outcome, `${c.what}: resolved with ${JSON.stringify(outcome.resolved)} instead of rejecting`);
    check(outcome.rejected === c.rejects, `${c.what}: rejected with ${outcome.rejected}`);
  } else {
    check('resolved' in outcome, `${c.what}: rejected with ${outcome.rejected}`);
    equal(outcome.resolved, c.resolves, `${c.what}: result`);
  }
}

// Every wrapper calls the command whose registered name its own name comes from, with one key per
// parameter (or none at all when it takes none).
const snake = (name) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
shell.answers.next = resolve(null);
for (const [name, wrapper] of Object.entries(commands)) {
  shell.calls.length = 0;
  await wrapper(...Array.from({ length: wrapper.length }, (_, i) => `arg${i}`));
  check(shell.calls.length === 1, `${name}: ${shell.calls.length} bridge calls`);
  const [command, args, ...rest] = shell.calls[0];
  equal(command, snake(name), `${name}: command name`);
  equal(rest, [], `${name}: extra bridge arguments`);
  if (wrapper.length === 0) equal(shell.calls[0].length, 1, `${name}: an argument object for no arguments`);
  else equal(Object.values(args), Array.from({ length: wrapper.length }, (_, i) => `arg${i}`), `${name}: argument values`);
}
console.log('ok');
