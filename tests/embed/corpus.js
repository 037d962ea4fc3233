// Texts for tokenizer comparisons: a fixed corpus of hand-written cases and a seeded generator
// of mixed-script strings. Shared by the golden-file writer and the live comparison.
"use strict";

const longParagraph = (() => {
  const words = ["alpha", "beta", "gamma", "delta", "日本語", "テキスト", "🙂", "x=1;", "\t", "\n", "  ", "naïve", "Straße"];
  let s = "";
  let seed = 7;
  for (let i = 0; i < 3000; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    s += words[seed % words.length] + (seed % 3 === 0 ? " " : "");
  }
  return s;
})();

const fixedCorpus = [
  ["empty", ""],
  ["ascii sentence", "Hello, my dog is cute. It's 3:45pm & the sky is blue!"],
  ["leading and trailing spaces", "   padded text   "],
  ["runs of spaces", "a  b   c    d                                   e"],
  ["tabs", "col1\tcol2\t\tcol3\t\t\t\tend"],
  ["newlines", "line one\nline two\n\nline four\n\n\n\n\n\nfar below\r\nwindows"],
  ["japanese", "日本語のテキストを正しく分割できるか確認します。東京は晴れ。"],
  ["japanese mixed", "Velloranのノート: 今日の会議メモ（2024年）"],
  ["chinese and korean", "中文分词测试 한국어 토큰화 테스트"],
  ["emoji with zwj", "family 👨‍👩‍👧‍👦 and flags 🇯🇵🇫🇷 skin 👍🏽 rainbow 🏳️‍🌈"],
  ["combining marks", "e\u0301 cafe\u0301 Zalgo z\u0351\u0357\u0358"],
  ["code", "fn main() {\n    let x: Vec<u32> = (0..10).map(|i| i * 2).collect();\n    println!(\"{:?}\", x);\n}\n"],
  ["markdown", "# Title\n\n- [ ] task\n- [x] done\n\n> quote with **bold** and `code`\n\n| a | b |\n|---|---|\n| 1 | 2 |"],
  ["literal special tokens", "<bos>hello<eos><start_of_turn>user\nhi<end_of_turn><pad><unk><mask>"],
  ["added tokens", "<unused0><unused99>[multimodal]<table><tr><td>x</td></tr></table>"],
  ["partial special tokens", "<bo <eos <start_of_turn <unused <tab le>"],
  ["literal metaspace", "▁▁▁word▁ ▁▁"],
  ["numbers", "3.14159 2,718 1e-9 0x1F 100000000 ½ ٣"],
  ["urls and paths", "https://example.com/a/b?c=d#e C:\\Users\\me\\notes.md ../x/y.md"],
  ["control characters", "a\u0000b\u0001c\u007f\u200b\ufeffd"],
  ["rare characters", "𝔘𝔫𝔦𝔠𝔬𝔡𝔢 𓀀 \u{10FFFF} \uE000"],
  ["prompt query", "task: search result | query: how do I embed notes?"],
  ["prompt document", "title: none | text: The quick brown fox jumps over the lazy dog."],
  ["over 2048 tokens", longParagraph],
];

// Deterministic generator (xorshift32) of strings that mix the hard parts.
function generated(count, seed) {
  let x = seed >>> 0 || 1;
  const next = () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
  const pick = (a) => a[next() % a.length];
  const pieces = [
    "the", "The", " quick", "brown", "fox", "jumps", "over", "lazy", "dog", "note", "Velloran", "embedding",
    " ", "  ", "   ", "\t", "\t\t", "\n", "\n\n", "\n\n\n", "\r\n", " \n ",
    ".", ",", "!", "?", ":", ";", "(", ")", "[", "]", "{", "}", "<", ">", "/", "\\", "\"", "'", "#", "-", "_", "*", "`",
    "0", "1", "42", "2024", "3.14",
    "日本", "語", "の", "テキスト", "東京", "漢字", "かな", "カタカナ", "中文", "한국어",
    "é", "e\u0301", "ß", "ﬁ", "Ω", "ω", "Ж", "ж", "α", "ا", "ש",
    "🙂", "👍🏽", "👨‍👩‍👧", "🏳️‍🌈", "🇯🇵", "\u200d", "\ufe0f",
    "<bos>", "<eos>", "<pad>", "<start_of_turn>", "<end_of_turn>", "<unused7>", "<table>", "</td>", "[multimodal]",
    "<bo", "<unused", "▁", "▁▁", "\u00a0", "\u3000", "\u2028",
  ];
  const out = [];
  for (let i = 0; i < count; i++) {
    const n = next() % 10 === 0 ? 200 + (next() % 800) : next() % 40;
    let s = "";
    for (let j = 0; j < n; j++) {
      if (next() % 8 === 0) {
        // a random character from a wide range of planes
        const ranges = [[0x20, 0x7e], [0xa0, 0x24f], [0x3040, 0x30ff], [0x4e00, 0x9fff], [0xac00, 0xd7a3], [0x1f300, 0x1faff]];
        const [lo, hi] = pick(ranges);
        s += String.fromCodePoint(lo + (next() % (hi - lo + 1)));
      } else {
        s += pick(pieces);
      }
    }
    out.push(s);
  }
  return out;
}

module.exports = { fixedCorpus, generated };
