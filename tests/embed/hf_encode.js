// Prints one JSON line [text, ids] per generated string, encoded by the Hugging Face Rust
// tokenizer (special tokens added):  node hf_encode.js TOKENIZER_JSON COUNT SEED
"use strict";
const { Tokenizer } = require("@anush008/tokenizers");
const { generated } = require("./corpus.js");

(async () => {
  const [file, count, seed] = process.argv.slice(2);
  const tok = Tokenizer.fromFile(file);
  const texts = generated(Number(count), Number(seed));
  const lines = [];
  for (let i = 0; i < texts.length; i += 256) {
    const batch = texts.slice(i, i + 256);
    const encs = await tok.encodeBatch(batch, { addSpecialTokens: true });
    encs.forEach((e, k) => lines.push(JSON.stringify([batch[k], Array.from(e.getIds())])));
  }
  process.stdout.write(lines.join("\n") + "\n");
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
