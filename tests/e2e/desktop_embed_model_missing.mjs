// Without its embedding model the desktop program still searches by keywords and leaves the
// queue pending; with the model put back the queue drains. A model folder whose model cannot be
// loaded (no tokenizer) leaves every row pending too, and once repaired, while the program runs,
// the queue drains without a restart. Throughout, embed_status says whether meaning search has a
// model.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { check, driverSession, equal, makeVault, programBeside, sql, tinyModel } from './harness.mjs';

const files = tinyModel();
const { root, vault, dataDir, env } = makeVault();
const bin = path.join(root, 'bin');
const { program, modelDir } = programBeside(bin, 'desktop_driver');
const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-cwd-'));
const note = (i) => fs.writeFileSync(path.join(vault, `n${i}.md`), `# Note ${i}\n\nharbor lights number ${i}\n`);
for (let i = 0; i < 10; i++) note(i);
const statuses = () => Object.fromEntries(sql(dataDir, 'SELECT status, COUNT(*) AS n FROM chunk_embeddings GROUP BY status').map((r) => [r.status, r.n]));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// 1. No model anywhere: keyword search answers, nothing is embedded, no progress is sent.
let desktop = driverSession(env, { program, cwd });
await desktop.ok('vault_pick_existing', { path: vault });
const found = await desktop.ok('search_notes', { query: 'harbor' });
equal(found.length, 10, 'keyword hits without a model');
const modelLoaded = async () => (await desktop.ok('embed_status')).model_loaded;
equal(await modelLoaded(), false, 'the model member without a model');
const queued = statuses().pending;
check(queued > 0, 'nothing queued');
await sleep(4000);
equal(statuses(), { pending: queued }, 'rows without a model');
equal(desktop.state.events.filter((e) => e.event === 'embed://progress'), [], 'progress without a model');
check(desktop.state.stderr.includes('embed worker: model not found, embeddings disabled'), `no warning: ${desktop.state.stderr}`);
await desktop.end();

// 2. The model back beside the program: the vault opens again at start-up and the queue drains.
fs.symlinkSync(files.model, path.join(modelDir, 'model_q4.onnx'));
fs.symlinkSync(files.tokenizer, path.join(modelDir, 'tokenizer.json'));
desktop = driverSession(env, { program, cwd });
await desktop.event('vault://opened');
await desktop.eventWhere('embed://progress', (p) => p.pending === 0 && p.active === queued);
equal(statuses(), { active: queued }, 'rows with the model');
equal(await modelLoaded(), true, 'the model member with the model');
await desktop.end();

// 3. The model cannot be loaded: new rows stay pending (none is marked failed); the tokenizer put
// back while the program runs lets the worker embed them at its next try.
fs.unlinkSync(path.join(modelDir, 'tokenizer.json'));
for (let i = 10; i < 14; i++) note(i);
desktop = driverSession(env, { program, cwd });
await desktop.event('vault://opened');
await desktop.eventWhere('embed://progress', (p) => p.pending > 0);
await sleep(3000);
const waiting = statuses();
check(waiting.pending > 0 && !waiting.failed, `rows while the model is broken: ${JSON.stringify(waiting)}`);
check(desktop.state.stderr.includes('load tokenizer'), `no load failure logged: ${desktop.state.stderr}`);
equal((await desktop.ok('search_notes', { query: 'harbor' })).length, 14, 'keyword search with a broken model');
equal(await modelLoaded(), false, 'the model member while the model cannot be loaded');
fs.symlinkSync(files.tokenizer, path.join(modelDir, 'tokenizer.json'));
await desktop.eventWhere('embed://progress', (p) => p.pending === 0, 60000);
const after = statuses();
check(!after.pending && !after.failed && after.active > queued, `rows after the repair: ${JSON.stringify(after)}`);
equal(await modelLoaded(), true, 'the model member after the repair');
await desktop.end();
console.log('ok');
