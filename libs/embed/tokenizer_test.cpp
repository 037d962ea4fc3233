/*
 * Checks the tokenizer in two ways: against recorded and freshly generated reference encodings of
 * the Gemma definition, and against small definitions whose right answer can be worked out by
 * hand. The Gemma tests go through one shared, read-only tokenizer, except the one that changes
 * truncation, and they need the definition file on disk. The small tests mostly build a JSON
 * object, adjust the part under test, load it and compare ids, or turn the ids back into text so
 * that a failure is readable. Most are tables of cases, with a trace naming the case that failed.
 */
#include "embed/tokenizer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "embed/test_peers.h"

namespace velloran::embed {
namespace {

using nlohmann::json;
namespace t = testing;

// ---------------------------------------------------------------------------------------------
// The real Gemma 3 definition against its two reference encoders.

const Tokenizer& gemma() {
  // Loaded on first use and then shared, because the definition is large. If the load throws, the
  // static stays uninitialised and the next caller tries again, so each test that depends on it
  // fails with the loader's message.
  static Tokenizer tok = [] {
    auto r = Tokenizer::from_file(t::gemma_tokenizer_json());
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  }();
  return tok;
}

TEST(GemmaTokenizer, ReadsTheWholeDefinition) {
  VELLORAN_REQUIRE_FIXTURE(t::gemma_tokenizer_json());
  EXPECT_EQ(gemma().vocab_size(), 262144u);
  EXPECT_EQ(gemma().merge_count(), 514906u);
  EXPECT_EQ(gemma().added_token_count(), 6415u);
  EXPECT_EQ(gemma().token_to_id("<bos>"), 2u);
  // The definition sets neither truncation nor padding, so the encodings compared below come out
  // at their full length, with no pad ids in them.
  EXPECT_FALSE(gemma().truncation().has_value());
  EXPECT_FALSE(gemma().padding().has_value());
}

TEST(GemmaTokenizer, MatchesTheJsEncoderOnTheGoldenCorpus) {
  VELLORAN_REQUIRE_FIXTURE(t::gemma_tokenizer_json());
  std::ifstream in(t::source_dir() / "testdata/embed/gemma3_golden.json");
  ASSERT_TRUE(in) << "testdata/embed/gemma3_golden.json";
  json cases = json::parse(in);
  // Without a lower bound, an empty or cut-down corpus would pass, as the loop would have nothing
  // to compare.
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto enc = gemma().encode(c["text"].get<std::string>(), true);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ(enc->ids, c["ids"].get<std::vector<uint32_t>>());
    // Nothing is padded here, so the mask must be as long as the ids and hold only ones.
    EXPECT_EQ(enc->attention_mask, std::vector<uint32_t>(enc->ids.size(), 1));
  }
}

TEST(GemmaTokenizer, MatchesTheRustTokenizerOnGeneratedStrings) {
  VELLORAN_REQUIRE_FIXTURE(t::gemma_tokenizer_json());
  VELLORAN_REQUIRE_FIXTURE(t::peers_dir() / "@anush008/tokenizers");
  // The paths stand in single quotes because popen hands the command to a shell, which would split
  // them at spaces. The 3000 must agree with the number of lines expected at the end.
  std::string cmd = "NODE_PATH='" + t::peers_dir().string() + "' node '" +
                    (t::source_dir() / "tests/embed/hf_encode.js").string() + "' '" +
                    t::gemma_tokenizer_json().string() + "' 3000 20240917";
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output is read to its end before this call, which waits for the child: a child still
  // writing to a full pipe could not exit normally.
  int status = pclose(p);
  // A non-zero status also covers a shell that could not find node, hence the hint. Stopping here
  // avoids parsing partial output.
  ASSERT_EQ(status, 0) << "node failed (is node installed? run scripts/bootstrap)";
  std::size_t lines = 0, mismatches = 0;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t eol = out.find('\n', pos);
    // The last line may lack its newline. Then the end of the output closes it, and `pos` moves
    // past the size, which ends the loop.
    if (eol == std::string::npos) eol = out.size();
    json line = json::parse(out.substr(pos, eol - pos));
    pos = eol + 1;
    ++lines;
    // Each line is a JSON array with the text first and the reference ids second.
    auto enc = gemma().encode(line[0].get<std::string>(), true);
    ASSERT_TRUE(enc) << enc.error();
    if (enc->ids != line[1].get<std::vector<uint32_t>>()) {
      // Only the first three differences are printed, so that a broad failure stays readable; the
      // full number is checked after the loop.
      if (++mismatches <= 3) ADD_FAILURE() << "differs on " << line[0].dump();
    }
  }
  // Guards against a generator that exits cleanly but prints too few lines, which would otherwise
  // show no mismatch.
  EXPECT_EQ(lines, 3000u);
  EXPECT_EQ(mismatches, 0u);
}

TEST(GemmaTokenizer, TruncationCountsTheBosTokenAndKeepsTheStart) {
  VELLORAN_REQUIRE_FIXTURE(t::gemma_tokenizer_json());
  // Loads its own copy, since set_truncation changes the tokenizer and the shared one must stay as
  // the file defines it.
  auto tok = Tokenizer::from_file(t::gemma_tokenizer_json());
  ASSERT_TRUE(tok);
  std::string text;
  for (int i = 0; i < 800; ++i) text += "word" + std::to_string(i) + " 日本語 ";
  auto full = tok->encode(text, true);
  ASSERT_TRUE(full);
  // The text has to be longer than the limit set below, or the cut would change nothing and the
  // test would prove nothing.
  ASSERT_GT(full->ids.size(), 2048u);
  tok->set_truncation(Truncation{2048, 0, Direction::Right});
  auto cut = tok->encode(text, true);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->ids.size(), 2048u);
  EXPECT_EQ(cut->ids[0], 2u);
  // Dropping tokens from the end leaves a prefix of the full encoding, and as `<bos>` comes first
  // it takes one of the 2048 places.
  EXPECT_TRUE(std::equal(cut->ids.begin(), cut->ids.end(), full->ids.begin()));
  auto plain = tok->encode(text, false);
  ASSERT_TRUE(plain);
  // With no special tokens to make room for, all 2048 places go to the text, and the first id is
  // no longer `<bos>`.
  EXPECT_EQ(plain->ids.size(), 2048u);
  EXPECT_NE(plain->ids[0], 2u);
}

TEST(GemmaTokenizer, EncodesAHugeSingleWord) {
  // With no effective pre-tokenizer split the whole text is one BPE word; a quadratic merge
  // loop would not finish here.
  VELLORAN_REQUIRE_FIXTURE(t::gemma_tokenizer_json());
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "ab日";
  auto enc = gemma().encode(text, false);
  ASSERT_TRUE(enc) << enc.error();
  EXPECT_GT(enc->ids.size(), 1000u);
  // The text has 3 * 40000 = 120000 characters, so a smaller count shows that merges took place.
  EXPECT_LT(enc->ids.size(), 120000u);
}

// ---------------------------------------------------------------------------------------------
// Small hand-made definitions.

// A definition whose vocabulary holds every substring of `words` and whose merges build each
// substring from left to right, so that every pre-tokenized piece comes out as one token.
json whole_piece_definition(const std::vector<std::string>& words) {
  std::map<std::string, int> vocab;
  json merges = json::array();
  for (const auto& w : words) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      for (std::size_t len = 1; i + len <= w.size(); ++len) {
        std::string s = w.substr(i, len);
        if (vocab.count(s)) continue;
        // The right side of an assignment is evaluated first, so the size is taken before the new
        // entry exists: ids run 0, 1, 2 and on without gaps.
        vocab[s] = static_cast<int>(vocab.size());
      }
    }
  }
  // Shorter substrings merge first.
  std::vector<std::string> by_len;
  for (auto& [s, id] : vocab) by_len.push_back(s);
  std::stable_sort(by_len.begin(), by_len.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
  for (auto& s : by_len) {
    // A substring splits into all but its last character and that last character: `abc` becomes
    // `ab` + `c`. Both halves are substrings too, so the vocabulary has them, as the loader
    // demands.
    if (s.size() >= 2) merges.push_back(json::array({s.substr(0, s.size() - 1), s.substr(s.size() - 1)}));
  }
  json vocab_json = json::object();
  for (auto& [s, id] : vocab) vocab_json[s] = id;
  return json{{"version", "1.0"},
              {"added_tokens", json::array()},
              {"normalizer", nullptr},
              {"pre_tokenizer", nullptr},
              {"post_processor", nullptr},
              {"model", {{"type", "BPE"}, {"vocab", vocab_json}, {"merges", merges}}}};
}

// Encodes without special tokens and turns each id back into its text. `def` must be the
// definition that `tok` was loaded from and must have both `vocab` and `added_tokens`, because
// looking up a missing key in a const json is undefined. An id known to neither shows as `#` and
// its number.
std::vector<std::string> pieces(const Tokenizer& tok, const json& def, std::string_view text) {
  std::map<uint32_t, std::string> names;
  for (auto& [s, id] : def["model"]["vocab"].items()) names[id.get<uint32_t>()] = s;
  for (auto& a : def["added_tokens"]) names[a["id"].get<uint32_t>()] = a["content"].get<std::string>();
  auto enc = tok.encode(text, false);
  EXPECT_TRUE(enc) << enc.error();
  std::vector<std::string> out;
  if (enc) {
    for (auto id : enc->ids) out.push_back(names.count(id) ? names[id] : fmt::format("#{}", id));
  }
  return out;
}

// Throws rather than returning an error, so a broken test definition fails the test with the
// loader's message.
Tokenizer load(const json& def) {
  auto tok = Tokenizer::from_json(def.dump());
  if (!tok) throw std::runtime_error(tok.error());
  return std::move(*tok);
}

TEST(Tokenizer, SplitBehaviours) {
  struct Case {
    const char* name;
    json pattern;
    const char* behavior;
    bool invert;
    std::vector<std::string> want;
  };
  // All cases split `a-b--c`, whose double dash tells the behaviours apart. The string `-` matches
  // it twice, giving two pieces when isolated, while `-+` matches it once and Contiguous joins the
  // neighbouring matches. Inverting `[a-c]` makes everything but the letters the separator, so
  // removing it leaves only the letters.
  const Case cases[] = {
      {"removed", {{"String", "-"}}, "Removed", false, {"a", "b", "c"}},
      {"isolated", {{"String", "-"}}, "Isolated", false, {"a", "-", "b", "-", "-", "c"}},
      {"merged with previous", {{"String", "-"}}, "MergedWithPrevious", false, {"a-", "b-", "-", "c"}},
      {"merged with next", {{"String", "-"}}, "MergedWithNext", false, {"a", "-b", "-", "-c"}},
      {"contiguous", {{"String", "-"}}, "Contiguous", false, {"a", "-", "b", "--", "c"}},
      {"regex isolated", {{"Regex", "-+"}}, "Isolated", false, {"a", "-", "b", "--", "c"}},
      {"inverted regex removed", {{"Regex", "[a-c]"}}, "Removed", true, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json def = whole_piece_definition({"a-b--c"});
    def["pre_tokenizer"] = {{"type", "Split"}, {"pattern", c.pattern}, {"behavior", c.behavior}, {"invert", c.invert}};
    EXPECT_EQ(pieces(load(def), def, "a-b--c"), c.want);
  }
}

TEST(Tokenizer, MergesApplyLowestRankFirstAndLeftmostOnTies) {
  struct Case {
    const char* name;
    json merges;
    const char* text;
    std::vector<std::string> want;
  };
  json vocab = {{"a", 0}, {"b", 1}, {"c", 2}, {"ab", 3}, {"bc", 4}, {"abc", 5}, {"aa", 6}};
  // A merge's place in the list is its rank. With `b c` first, `abc` becomes `a`, `bc`, and no
  // merge joins those two; with `a b` first it becomes `ab`, `c` and then `abc`. In `aaa` both
  // pairs have the same rank, so the left one wins and the last `a` is left over.
  const Case cases[] = {
      {"rank decides", json::array({json::array({"b", "c"}), json::array({"a", "b"}), json::array({"ab", "c"})}), "abc",
       {"a", "bc"}},
      {"other rank order", json::array({json::array({"a", "b"}), json::array({"b", "c"}), json::array({"ab", "c"})}),
       "abc", {"abc"}},
      {"string form", json::array({"b c", "a b", "ab c"}), "abc", {"a", "bc"}},
      {"leftmost on ties", json::array({json::array({"a", "a"})}), "aaa", {"aa", "a"}},
      {"leftmost on ties, even run", json::array({json::array({"a", "a"})}), "aaaa", {"aa", "aa"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json def = whole_piece_definition({});
    def["model"]["vocab"] = vocab;
    def["model"]["merges"] = c.merges;
    EXPECT_EQ(pieces(load(def), def, c.text), c.want);
  }
}

TEST(Tokenizer, MergesMayComeBeforeTheVocabulary) {
  // Written as text so that the key order is plain to see: a merge can be checked against the
  // vocabulary only once that has been read, so the loader may not rely on the order.
  std::string text = R"({"model": {"type": "BPE", "merges": [["a", "b"]], "vocab": {"a": 0, "b": 1, "ab": 2}}})";
  auto tok = Tokenizer::from_json(text);
  ASSERT_TRUE(tok) << tok.error();
  auto enc = tok->encode("abab", false);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->ids, (std::vector<uint32_t>{2, 2}));
}

// A definition may list the empty string as a token, even as its very first one.
TEST(Tokenizer, EmptyTokenInTheVocabulary) {
  // In `abba` only the first two letters form the pair `a`, `b`, so the ids are 3, 2, 1 wherever
  // the empty token is listed.
  for (const char* vocab : {R"({"": 0, "a": 1, "b": 2, "ab": 3})", R"({"a": 1, "": 0, "b": 2, "ab": 3})"}) {
    SCOPED_TRACE(vocab);
    auto tok = Tokenizer::from_json(fmt::format(R"({{"model": {{"type": "BPE", "vocab": {}, "merges": [["a", "b"]]}}}})", vocab));
    ASSERT_TRUE(tok) << tok.error();
    auto enc = tok->encode("abba", false);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ(enc->ids, (std::vector<uint32_t>{3, 2, 1}));
  }
}

TEST(Tokenizer, UnknownCharactersUseByteFallbackOrTheUnknownToken) {
  json vocab = {{"<unk>", 0}, {"a", 1}};
  // The byte tokens sit at 10 plus the byte, so the wanted ids can be read as bytes. They stay in
  // the vocabulary when the fallback is off, which shows that the flag decides and not their
  // presence.
  for (int b = 0; b < 256; ++b) vocab[fmt::format("<0x{:02X}>", b)] = 10 + b;
  struct Case {
    const char* name;
    bool byte_fallback;
    bool fuse_unk;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {"byte fallback", true, false, {1, 10 + 0xC3, 10 + 0xA9, 10 + 0x21, 1}},
      {"unknown, not fused", false, false, {1, 0, 0, 1}},
      {"unknown, fused", false, true, {1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json def = {{"model",
                 {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array()}, {"unk_token", "<unk>"},
                  {"byte_fallback", c.byte_fallback}, {"fuse_unk", c.fuse_unk}}}};
    // Two unknown characters stand side by side, so fusing has something to join. The first is C3
    // A9 in UTF-8 and the second is 21, which makes three byte tokens, two unknown tokens, or one
    // when fused.
    auto enc = load(def).encode("a\u00e9!a", false);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->ids, c.want);
  }
}

TEST(Tokenizer, AddedTokens) {
  struct Case {
    const char* name;
    json added;
    json normalizer;
    const char* text;
    std::vector<std::string> want;
  };
  auto token = [](const char* content, int id, bool normalized = false, bool lstrip = false, bool rstrip = false) {
    return json{{"id", id},         {"content", content}, {"single_word", false}, {"lstrip", lstrip},
                {"rstrip", rstrip}, {"normalized", normalized}, {"special", false}};
  };
  // A token that is not normalized is looked for in the raw text. In `q<a>` the written `<a>` is
  // found, while the one that the Replace step makes from `q` comes too late and splits into
  // characters. A normalized token is looked for afterwards, so `ab` is found in `xAB` once it is
  // lowercased.
  const Case cases[] = {
      {"leftmost longest", json::array({token("<a>", 100), token("<a><b>", 101)}), nullptr, "x<a><b>y<a>",
       {"x", "<a><b>", "y", "<a>"}},
      {"leftmost wins over longer later", json::array({token("b>y", 100), token("<a><b>", 101)}), nullptr, "<a>b>y",
       {"<", "a", ">", "b>y"}},
      {"matched before normalisation",
       json::array({token("<a>", 100)}),
       {{"type", "Replace"}, {"pattern", {{"String", "q"}}}, {"content", "<a>"}},
       "q<a>",
       {"<", "a", ">", "<a>"}},
      {"normalized token matched after normalisation", json::array({token("ab", 100, true)}),
       {{"type", "Lowercase"}}, "xAB", {"x", "ab"}},
      {"strips", json::array({token("<a>", 100, false, true, true)}), nullptr, "x  <a>  y", {"x", "<a>", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json def = whole_piece_definition({"<a>b>y", "xq"});
    // The vocabulary itself lists `<a>` and `b>y` as substrings, and `pieces` prints them just
    // like the added tokens. With no merges the model cannot build them, so seeing one whole means
    // the added token matched.
    def["model"]["merges"] = json::array();  // every character its own token
    def["added_tokens"] = c.added;
    def["normalizer"] = c.normalizer;
    def["pre_tokenizer"] = {{"type", "WhitespaceSplit"}};
    EXPECT_EQ(pieces(load(def), def, c.text), c.want);
  }
}

TEST(Tokenizer, TruncationAndPostProcessor) {
  json def = whole_piece_definition({"abcdef"});
  // Without merges each letter is one token, so lengths can be counted in letters.
  def["model"]["merges"] = json::array();
  def["post_processor"] = {
      {"type", "TemplateProcessing"},
      {"single", json::array({{{"SpecialToken", {{"id", "[S]"}, {"type_id", 0}}}},
                              {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                              {{"SpecialToken", {{"id", "[E]"}, {"type_id", 0}}}}})},
      {"special_tokens", {{"[S]", {{"id", "[S]"}, {"ids", {90}}, {"tokens", {"[S]"}}}},
                          {"[E]", {{"id", "[E]"}, {"ids", {91}}, {"tokens", {"[E]"}}}}}}};
  auto tok = load(def);
  auto id = [&](const char* s) { return def["model"]["vocab"][s].get<uint32_t>(); };
  struct Case {
    const char* name;
    std::optional<Truncation> truncation;
    bool special;
    std::vector<uint32_t> want;
  };
  // With both specials, a limit of 4 leaves 4 - 2 = 2 places for letters: Right keeps `a`, `b` and
  // Left keeps `e`, `f`, each still between 90 and 91. A limit of 2 leaves none, and only the
  // specials remain.
  const Case cases[] = {
      {"no truncation", std::nullopt, true, {90, id("a"), id("b"), id("c"), id("d"), id("e"), id("f"), 91}},
      {"right", Truncation{4, 0, Direction::Right}, true, {90, id("a"), id("b"), 91}},
      {"left", Truncation{4, 0, Direction::Left}, true, {90, id("e"), id("f"), 91}},
      {"without specials the whole length is text", Truncation{4, 0, Direction::Right}, false,
       {id("a"), id("b"), id("c"), id("d")}},
      {"room only for the specials", Truncation{2, 0, Direction::Right}, true, {90, 91}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One tokenizer serves all the cases, so each sets its own truncation, and nullopt clears it.
    tok.set_truncation(c.truncation);
    auto enc = tok.encode("abcdef", c.special);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ(enc->ids, c.want);
  }
}

TEST(Tokenizer, PaddingFromTheFile) {
  struct Case {
    const char* name;
    json padding;
    std::vector<std::vector<uint32_t>> masks;
  };
  // The texts encode to one and three tokens. The longest, 3, is the target length, rounded up to
  // 4 when a multiple of 4 is asked for; Fixed gives 5 whatever the batch holds. Left puts the
  // zeros in front.
  const Case cases[] = {
      {"batch longest", {{"strategy", "BatchLongest"}, {"direction", "Right"}, {"pad_id", 77}}, {{1, 0, 0}, {1, 1, 1}}},
      {"left, multiple of 4",
       {{"strategy", "BatchLongest"}, {"direction", "Left"}, {"pad_id", 77}, {"pad_to_multiple_of", 4}},
       {{0, 0, 0, 1}, {0, 1, 1, 1}}},
      {"fixed", {{"strategy", {{"Fixed", 5}}}, {"direction", "Right"}, {"pad_id", 77}}, {{1, 0, 0, 0, 0}, {1, 1, 1, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json def = whole_piece_definition({"abc"});
    def["model"]["merges"] = json::array();
    def["padding"] = c.padding;
    auto batch = load(def).encode_batch({"a", "abc"}, true);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ((*batch)[i].attention_mask, c.masks[i]);
      // Checked with an assertion because the loop below indexes the ids by the mask's length.
      ASSERT_EQ((*batch)[i].ids.size(), c.masks[i].size());
      for (std::size_t k = 0; k < c.masks[i].size(); ++k) {
        if (c.masks[i][k] == 0) {
          // Pad id 77 lies outside the vocabulary's ids 0 to 5, so it cannot be mistaken for a
          // letter.
          EXPECT_EQ((*batch)[i].ids[k], 77u);
        }
      }
    }
  }
}

TEST(Tokenizer, LoadErrors) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // part of the message
  };
  // The nesting sits under `decoder`, away from the model, and the rest of the definition is
  // valid, so the depth alone must cause the error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Each want is only a part of the message, so wording around it may change. Merges are numbered
  // from 1 in the messages: the first one in the list is `merge 1`.
  const Case cases[] = {
      {"not JSON", "{\"model\": ", "parse error"},
      {"nested too deep", R"({"decoder": )" + deep + R"(, "model": {"type": "BPE", "vocab": {}, "merges": []}})",
       "recursion limit exceeded"},
      {"no model", "{}", "missing `model`"},
      {"other model", R"({"model": {"type": "WordPiece", "vocab": {}}})", "unsupported model `WordPiece`"},
      {"no merges", R"({"model": {"type": "BPE", "vocab": {"a": 0}}})", "no `merges`"},
      {"merge outside vocabulary", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a b"]}})",
       "merge 1: merge token `b` is not in the vocabulary"},
      {"merged token outside vocabulary", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": [["a", "a"]]}})",
       "merged token `aa`"},
      {"malformed string merge", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a a a"]}})",
       "merge 1 is not two tokens"},
      {"negative id", R"({"model": {"type": "BPE", "vocab": {"a": -1}, "merges": []}})", "out of range"},
      {"unsupported normalizer",
       R"({"normalizer": {"type": "Precompiled"}, "model": {"type": "BPE", "vocab": {}, "merges": []}})",
       "unsupported normalizer `Precompiled`"},
      {"bad regex",
       R"({"pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(["}, "behavior": "Removed"}, "model": {"type": "BPE", "vocab": {}, "merges": []}})",
       "invalid pattern `([`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tok = Tokenizer::from_json(c.text);
    ASSERT_FALSE(tok);
    EXPECT_NE(tok.error().find(c.want), std::string::npos) << tok.error();
  }
  auto tok = Tokenizer::from_json(R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}})");
  ASSERT_TRUE(tok);
  // The byte FF occurs nowhere in valid UTF-8, so encoding must fail although the definition
  // loaded well.
  auto bad = tok->encode("a\xff", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the text is not valid UTF-8");

  auto missing = Tokenizer::from_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velloran::embed
