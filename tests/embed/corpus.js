// Texts for tokenizer comparisons: a fixed corpus of hand-written cases, a seeded generator of
// mixed-script strings and a seeded generator of note prose as the embedder sees it (document
// prompts of Markdown chunks). Shared by the golden-file writer, the live comparison and the
// tokenizer benchmark.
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

// Deterministic xorshift32 source shared by the generators below.
function xorshift(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

// Document prompts ("title: … | text: …") of note chunks: English prose in paragraphs, headings,
// lists, tasks, links, tags and inline code, with one note in eight written in Japanese.
function noteProse(count, seed) {
  const next = xorshift(seed);
  const pick = (a) => a[next() % a.length];
  const words = (
    "the a of to and in is it that for on with as was this be by at from or an are not have but " +
    "we they you can will one all would there their what so up out if about who get which go when " +
    "make like time just know take people into year good some could them see other than then now " +
    "look only come its over think also back after use two how our work first well way even new " +
    "want because any these give day most us meeting project notes draft review plan idea budget " +
    "release schedule customer feedback design research summary question answer follow-up weekly " +
    "deadline kitchen garden recipe travel flight hotel museum library chapter reading habit sleep " +
    "exercise running coffee morning evening server database backup migration index search query"
  ).split(" ");
  const japanese = [
    "今日は会議の議事録を整理した。", "来週までに資料を準備する必要がある。", "新しいアイデアをメモしておく。",
    "検索の精度を上げるために索引を見直した。", "東京駅で友人と待ち合わせをした。", "読書ノート：第三章の要点。",
    "データベースのバックアップを毎晩取る。", "庭のトマトがよく育っている。",
  ];
  const sentence = () => {
    const n = 6 + (next() % 18);
    const out = [];
    for (let i = 0; i < n; i++) {
      let w = pick(words);
      if (i === 0) w = w[0].toUpperCase() + w.slice(1);
      const r = next() % 40;
      if (r === 0) w = "[[" + w + " " + pick(words) + "]]";
      else if (r === 1) w = "#" + pick(words);
      else if (r === 2) w = "`" + w + "()`";
      else if (r === 3) w = "**" + w + "**";
      else if (r === 4) w = String(next() % 2025);
      out.push(w);
    }
    return out.join(" ") + pick([".", ".", ".", "?", "!", ":"]);
  };
  const texts = [];
  for (let i = 0; i < count; i++) {
    const jp = next() % 8 === 0;
    const title = jp ? pick(japanese).slice(0, 6) : sentence().slice(0, 24 + (next() % 20)).replace(/[.?!:]$/, "");
    const target = 300 + (next() % 1200);
    let body = "";
    // Headings, lists and tasks start a line of their own.
    const block = () => (body === "" || body.endsWith("\n\n") ? "" : "\n\n");
    while (body.length < target) {
      const r = next() % 10;
      if (jp) body += pick(japanese) + (r === 0 ? "\n\n" : "");
      else if (r === 0) body += block() + "## " + sentence().replace(/[.?!:]$/, "") + "\n\n";
      else if (r === 1) body += block() + "- " + sentence() + "\n- " + sentence() + "\n\n";
      else if (r === 2) body += block() + "- [ ] " + sentence() + "\n\n";
      else body += sentence() + " " + sentence() + (r < 5 ? "\n\n" : " ");
    }
    texts.push("title: " + title + " | text: " + body.trim());
  }
  return texts;
}

module.exports = { fixedCorpus, generated, noteProse };
