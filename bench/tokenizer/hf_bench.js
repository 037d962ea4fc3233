// The peer side of tokenizer_bench: writes the generated texts to OUT (one JSON string per line),
// then loads the tokenizer and encodes the texts with the Hugging Face Rust tokenizer on one
// thread, printing one JSON object with its figures.
//   TOKENIZERS_PARALLELISM=false node hf_bench.js TOKENIZER_JSON COUNT SEED OUT
"use strict";
const fs = require("fs");
const path = require("path");
const { generated } = require(path.join(__dirname, "../../tests/embed/corpus.js"));
const { Tokenizer } = require("@anush008/tokenizers");

(async () => {
  const [file, count, seed, out] = process.argv.slice(2);
  const texts = generated(Number(count), Number(seed));
  fs.writeFileSync(out, texts.map((t) => JSON.stringify(t)).join("\n") + "\n");

  global.gc && global.gc();
  const rss0 = process.memoryUsage().rss;
  let t0 = process.hrtime.bigint();
  const tok = Tokenizer.fromFile(file);
  const loadSeconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const loadBytes = process.memoryUsage().rss - rss0;

  let best = Infinity;
  let tokens = 0;
  for (let round = 0; round < 3; round++) {
    t0 = process.hrtime.bigint();
    tokens = 0;
    for (let i = 0; i < texts.length; i += 64) {
      const encs = await tok.encodeBatch(texts.slice(i, i + 64), { addSpecialTokens: true });
      for (const e of encs) tokens += e.getLength();
    }
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  process.stdout.write(JSON.stringify({ loadSeconds, loadBytes, tokens, seconds: best }) + "\n");
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
