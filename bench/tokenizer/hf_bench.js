// The peer side of tokenizer_bench: writes the texts of each case to OUTDIR/<case>.jsonl (one
// JSON string per line), then loads the tokenizer and encodes every case with the Hugging Face
// Rust tokenizer on one thread, in the case's batch size, printing one JSON object with its
// figures and, per case, the token count and the sum of all token ids for the other side to
// check against.
//   TOKENIZERS_PARALLELISM=false node hf_bench.js TOKENIZER_JSON COUNT SEED OUTDIR
"use strict";
const fs = require("fs");
const path = require("path");
const { generated, noteProse } = require(path.join(__dirname, "../../tests/embed/corpus.js"));
const { Tokenizer } = require("@anush008/tokenizers");

(async () => {
  const [file, count, seed, outdir] = process.argv.slice(2);
  const cases = [
    { name: "mixed", batch: 64, texts: generated(Number(count), Number(seed)) },
    { name: "prose", batch: 1024, texts: noteProse(Number(count), Number(seed)) },
  ];
  for (const c of cases) {
    fs.writeFileSync(path.join(outdir, c.name + ".jsonl"), c.texts.map((t) => JSON.stringify(t)).join("\n") + "\n");
  }

  global.gc && global.gc();
  const rss0 = process.memoryUsage().rss;
  let t0 = process.hrtime.bigint();
  const tok = Tokenizer.fromFile(file);
  const loadSeconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const loadBytes = process.memoryUsage().rss - rss0;

  const results = {};
  for (const c of cases) {
    let best = Infinity;
    let tokens = 0;
    let idSum = 0;
    for (let round = 0; round < 3; round++) {
      t0 = process.hrtime.bigint();
      const encodings = [];
      for (let i = 0; i < c.texts.length; i += c.batch) {
        encodings.push(await tok.encodeBatch(c.texts.slice(i, i + c.batch), { addSpecialTokens: true }));
      }
      best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9);
      tokens = 0;
      idSum = 0;
      for (const batch of encodings) {
        for (const e of batch) {
          const ids = e.getIds();
          tokens += ids.length;
          for (const id of ids) idSum += id;
        }
      }
    }
    results[c.name] = { batch: c.batch, texts: c.texts.length, tokens, idSum, seconds: best };
  }
  process.stdout.write(JSON.stringify({ loadSeconds, loadBytes, cases: results }) + "\n");
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
