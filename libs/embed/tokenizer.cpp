/*
 * Builds a tokenizer from its JSON definition and turns text into token ids. Loader streams the
 * large tables into the BPE model and leaves the rest as a tree, from which from_json() sets up
 * the other stages. Encoding cuts the text at raw added tokens, normalises each piece between
 * them, cuts again at normalised added tokens, pre-tokenizes, and passes each span to the model.
 * The collected ids are then truncated, wrapped in the template and padded, in that order. After
 * loading, encoding only reads this shared state, and set_truncation() is the one call that
 * changes it.
 */
#include "embed/tokenizer.h"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "base/json.h"
#include "base/unicode.h"
#include "embed/bpe.h"
#include "embed/regex.h"

namespace velloran::embed {

using Json = nlohmann::json;

namespace {

// ---------------------------------------------------------------------------------------------
// Streaming reader: the vocabulary and the merges go straight into their tables; everything
// else of the file is small and kept as a JSON tree.

class Loader : public nlohmann::json_sax<Json> {
 public:
  // The parser calls the methods below in document order, and mode_ decides what each event means.
  // Returning false stops the parse, with the reason left in error. The model is only borrowed and
  // must outlive the loader.
  explicit Loader(BpeModel& model) : model_(model) {}

  Json root;
  std::string error;
  bool saw_vocab = false;
  bool saw_merges = false;

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override {
    if (mode_ == Mode::Vocab) return vocab_entry(v < 0 ? -1 : v);
    return value(Json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    // The clamp keeps a huge value from turning negative in the signed parameter. INT64_MAX is
    // still above the 32-bit limit, so vocab_entry refuses it.
    if (mode_ == Mode::Vocab) return vocab_entry(static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)));
    return value(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (mode_ == Mode::Vocab) return fail_with("vocabulary ids must be integers");
    return value(Json(v));
  }
  bool string(string_t& v) override {
    switch (mode_) {
      case Mode::Vocab: return fail_with("vocabulary ids must be integers");
      // The compact form of a merge: "h e" gives "h" and "e". A second space, as in "a b c", would
      // leave the split point unclear and is refused.
      case Mode::Merges: {
        auto space = v.find(' ');
        if (space == std::string::npos || v.find(' ', space + 1) != std::string::npos) {
          return fail_with(fmt::format("merge {} is not two tokens separated by one space", merge_number()));
        }
        return merge(std::string_view(v).substr(0, space), std::string_view(v).substr(space + 1));
      }
      case Mode::MergePair:
        // A third token is caught here; a pair that is too short can only be noticed when its
        // array ends.
        if (pair_.size() >= 2) return fail_with(fmt::format("merge {} has more than two tokens", merge_number()));
        pair_.push_back(std::move(v));
        return true;
      case Mode::Tree: return value(Json(std::move(v)));
    }
    return true;
  }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (mode_ != Mode::Tree) return fail_with("unexpected object in the vocabulary or merges");
    if (at_model_key("vocab")) {
      mode_ = Mode::Vocab;
      saw_vocab = true;
      // Room for 65536 entries up front saves repeated growth while the vocabulary streams in.
      model_.vocab.reserve(1 << 16);
      return true;
    }
    return open(Json::object());
  }
  bool key(string_t& k) override {
    // The vocabulary has no frame of its own, so its keys must not overwrite the key of the
    // enclosing model object, which end_object still needs.
    if (mode_ == Mode::Vocab) {
      vocab_key_ = std::move(k);
      return true;
    }
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    if (mode_ == Mode::Vocab) {
      mode_ = Mode::Tree;
      vocab_done_ = true;
      // Merges that came before the vocabulary are added now, in file order, so the first one
      // still gets rank 0.
      for (auto& [a, b] : pending_merges_) {
        if (!merge_now(a, b)) return false;
      }
      pending_merges_.clear();
      return value(Json(nullptr));  // keeps the key visible in the tree
    }
    return close();
  }
  bool start_array(std::size_t) override {
    // An array inside the merges is one merge written as a pair. Unlike the compact form, its
    // tokens may contain spaces. Each entry is handled by itself, so a list may mix both forms.
    if (mode_ == Mode::Merges) {
      mode_ = Mode::MergePair;
      pair_.clear();
      return true;
    }
    if (mode_ != Mode::Tree) return fail_with("unexpected array in the vocabulary or merges");
    if (at_model_key("merges")) {
      mode_ = Mode::Merges;
      saw_merges = true;
      return true;
    }
    return open(Json::array());
  }
  bool end_array() override {
    if (mode_ == Mode::MergePair) {
      mode_ = Mode::Merges;
      if (pair_.size() != 2) return fail_with(fmt::format("merge {} is not a pair of tokens", merge_number()));
      return merge(pair_[0], pair_[1]);
    }
    if (mode_ == Mode::Merges) {
      // The mode goes back to Tree first, then a null takes the place of the list under its key in
      // the tree.
      mode_ = Mode::Tree;
      return value(Json(nullptr));
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The first error is kept, since it is the closest to the cause.
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  enum class Mode { Tree, Vocab, Merges, MergePair };
  struct Frame {
    // Points into the tree under root. An array may move its elements when it grows, but a parent
    // gets no new child while one of its children is open, so the pointers on the stack stay
    // valid.
    Json* node;
    std::string key;
  };

  bool fail_with(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  // The current position is the value of `name` inside the top-level "model" object.
  bool at_model_key(std::string_view name) const {
    // When the vocabulary opens, the stack holds the root with key "model" and the model object
    // with key "vocab". The exact depth of 2 keeps a "vocab" or "merges" key anywhere else an
    // ordinary part of the tree.
    return frames_.size() == 2 && frames_[0].key == "model" && frames_[1].node->is_object() &&
           frames_[1].key == name;
  }
  // Stores a value where the parser currently stands: as the root, at the end of an array, or
  // under the pending key of an object. The returned address is what open() pushes as the new
  // frame.
  Json* place(Json v) {
    if (frames_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *frames_.back().node;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[frames_.back().key];
    // A repeated key replaces the earlier value, so the last one wins.
    slot = std::move(v);
    return &slot;
  }
  bool value(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    // The same depth limit as every other JSON the program reads: a deeper tree would overflow
    // the stack when it is copied or compared later.
    if (frames_.size() >= base::kMaxJsonDepth) return fail_with("recursion limit exceeded");
    Json* node = place(std::move(v));
    frames_.push_back(Frame{node, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  bool vocab_entry(int64_t id) {
    // Checked before the cast, because 4294967296 would otherwise wrap to id 0.
    if (id < 0 || id > UINT32_MAX) return fail_with(fmt::format("vocabulary id {} is out of range", id));
    model_.vocab.insert(vocab_key_, static_cast<uint32_t>(id));
    return true;
  }
  // 1-based number of the merge being read, for error messages.
  std::size_t merge_number() const { return rank_done_ + pending_merges_.size() + 1; }
  // Merges listed before the vocabulary wait for it; their rank is their position either way.
  bool merge(std::string_view a, std::string_view b) {
    if (!vocab_done_) {
      // The views point into strings the parser or pair_ will reuse, so waiting merges are copied.
      pending_merges_.emplace_back(std::string(a), std::string(b));
      return true;
    }
    return merge_now(a, b);
  }
  bool merge_now(std::string_view a, std::string_view b) {
    if (rank_done_ == 0) model_.merges.reserve(1 << 16);
    // The increment passes on the 0-based rank and leaves the 1-based number for the message: a
    // failure of the first merge has rank 0 and is reported as merge 1.
    auto r = model_.add_merge(a, b, rank_done_++);
    if (!r) return fail_with(fmt::format("merge {}: {}", rank_done_, r.error()));
    return true;
  }

  BpeModel& model_;
  Mode mode_ = Mode::Tree;
  std::vector<Frame> frames_;
  std::string vocab_key_;
  std::vector<std::string> pair_;
  std::vector<std::pair<std::string, std::string>> pending_merges_;
  // Becomes true when the vocabulary object closes; from then on merges go directly to the model.
  bool vocab_done_ = false;
  // Merges handed to the model so far, which is also the rank of the next one.
  uint32_t rank_done_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Pipeline pieces.

struct Normalizer {
  // The kind decides which of the fields below are used. The default, a Sequence without children,
  // leaves text unchanged.
  enum class Kind { Sequence, Replace, Prepend, Nfc, Nfd, Nfkc, Nfkd, Lowercase, Strip };
  Kind kind = Kind::Sequence;
  std::vector<Normalizer> children;
  std::string pattern;  // Replace with a literal pattern
  // A Regex can only be moved; holding it through a shared pointer keeps the struct copyable.
  std::shared_ptr<Regex> regex;  // Replace with a regular expression
  std::string content;  // Replace, Prepend
  bool left = false, right = false;  // Strip
};

struct PreTokenizer {
  enum class Kind { Sequence, Split, Whitespace, WhitespaceSplit };
  // What happens to the matches of "-" in "a-b": Removed gives a, b; Isolated gives a, -, b;
  // MergedWithPrevious gives a-, b; MergedWithNext gives a, -b. Contiguous also gives a, -, b, but
  // keeps a run such as "--" in one piece.
  enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };
  Kind kind = Kind::Sequence;
  std::vector<PreTokenizer> children;
  std::shared_ptr<Regex> regex;
  std::string literal;
  bool use_literal = false;
  Behavior behavior = Behavior::Removed;
  // Swaps the roles of matches and gaps before the behaviour is applied.
  bool invert = false;
};

struct TemplateItem {
  bool sequence = false;       // the text's own tokens
  std::vector<uint32_t> ids;   // a special token's ids
};

struct AddedToken {
  std::string content;
  uint32_t id = 0;
  // lstrip and rstrip make the token swallow the white space beside it. single_word accepts a
  // match only if no word character touches either end.
  bool lstrip = false, rstrip = false, single_word = false;
};

// Byte trie of added tokens, matched leftmost-longest.
class TokenTrie {
 public:
  // Walks the bytes of the token from root node 0 and creates the nodes that are missing. The
  // token must not be empty, since its first byte is read below; from_json skips empty ones.
  void add(std::string_view s, uint32_t token) {
    uint32_t node = 0;
    for (unsigned char c : s) {
      // All edges share one map, with the node number above the low 8 bits: node 3 and byte 97
      // give 3 * 256 + 97 = 865.
      uint64_t key = (uint64_t{node} << 8) | c;
      auto it = edges_.find(key);
      if (it == edges_.end()) {
        // A new node takes the next free index of terminal_, which therefore has exactly one slot
        // per node.
        uint32_t next = static_cast<uint32_t>(terminal_.size());
        terminal_.push_back(-1);
        edges_.emplace(key, next);
        node = next;
      } else {
        node = it->second;
      }
    }
    // If the same content is added twice to one trie, the later index replaces the earlier one.
    terminal_[node] = token;
    first_[static_cast<unsigned char>(s[0])] = true;
    empty_ = false;
  }
  bool empty() const { return empty_; }
  // A cheap filter that lets the scan pass over most bytes without a map lookup.
  bool may_start(unsigned char c) const { return first_[c]; }
  // Token indexes of every token that starts at `pos`, longest first.
  void matches_at(std::string_view text, std::size_t pos, std::vector<std::pair<std::size_t, uint32_t>>& out) const {
    out.clear();
    uint32_t node = 0;
    // With "<a" and "<ab" stored, the text "<abc" gives the ends 2 and 3, then stops at "c" for
    // want of an edge. The reverse below puts 3 first. Ends are offsets into the whole text, not
    // lengths.
    for (std::size_t i = pos; i < text.size(); ++i) {
      auto it = edges_.find((uint64_t{node} << 8) | static_cast<unsigned char>(text[i]));
      if (it == edges_.end()) break;
      node = it->second;
      if (terminal_[node] >= 0) out.emplace_back(i + 1, static_cast<uint32_t>(terminal_[node]));
    }
    std::reverse(out.begin(), out.end());
  }

 private:
  std::unordered_map<uint64_t, uint32_t> edges_;
  // -1 means that no token ends at the node, and the first slot is the root. The wider signed type
  // holds every 32-bit index besides -1.
  std::vector<int64_t> terminal_{-1};
  bool first_[256] = {};
  bool empty_ = true;
};

bool is_word_char(char32_t c) {
  // Beyond ASCII everything except white space counts as part of a word, punctuation included. The
  // range test comes first, so isalnum sees only ASCII values.
  return c == '_' || (c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : !base::is_white_space(c));
}

char32_t char_before(std::string_view text, std::size_t pos) {
  // Needs pos > 0. The byte before pos may lie inside a character, so the start is moved back to
  // its first byte: in "é!" with pos 2, byte 1 leads back to 0.
  std::size_t start = base::floor_char_boundary(text, pos - 1);
  return base::decode_utf8(text, start).code_point;
}

std::string icu_normalize(const std::string& s, bool compat, bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns these instances and shares them, so they are not deleted here.
  const icu::Normalizer2* n = compat ? (compose ? icu::Normalizer2::getNFKCInstance(status)
                                                : icu::Normalizer2::getNFKDInstance(status))
                                     : (compose ? icu::Normalizer2::getNFCInstance(status)
                                                : icu::Normalizer2::getNFDInstance(status));
  // A failure in ICU is not reported; the text goes on unnormalised.
  if (U_FAILURE(status)) return s;
  icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(s), status);
  if (U_FAILURE(status)) return s;
  std::string result;
  out.toUTF8String(result);
  return result;
}

// Changes s in place. An error in a later child of a Sequence leaves the changes of the earlier
// children in s, so the caller must drop the text on failure.
base::Result<void, std::string> apply_normalizer(const Normalizer& n, std::string& s) {
  switch (n.kind) {
    case Normalizer::Kind::Sequence:
      // Each child works on the output of the one before, so their order matters.
      for (const auto& c : n.children) {
        if (auto r = apply_normalizer(c, s); !r) return r;
      }
      return {};
    case Normalizer::Kind::Replace: {
      std::vector<std::pair<std::size_t, std::size_t>> hits;
      if (n.regex) {
        auto found = n.regex->find_all(s);
        if (!found) return base::fail(std::move(found.error()));
        hits = std::move(*found);
      } else if (!n.pattern.empty()) {
        // The search goes on after each hit, so hits never overlap: "aa" is found once in "aaa".
        // An empty pattern is excluded above because it would match everywhere without moving on.
        for (std::size_t p = s.find(n.pattern); p != std::string::npos; p = s.find(n.pattern, p + n.pattern.size())) {
          hits.emplace_back(p, p + n.pattern.size());
        }
      }
      if (hits.empty()) return {};
      std::string out;
      out.reserve(s.size() + hits.size() * n.content.size());
      std::size_t at = 0;
      // Copies the text between hits and puts the content in place of each hit: replacing " " by
      // "_" in "a b c" uses the hits (1,2) and (3,4) and gives "a_b_c". The append after the loop
      // adds the tail "c".
      for (auto [b, e] : hits) {
        out.append(s, at, b - at);
        out += n.content;
        at = e;
      }
      out.append(s, at);
      s = std::move(out);
      return {};
    }
    case Normalizer::Kind::Prepend:
      // Empty text stays empty, so the prefix alone cannot produce tokens.
      if (!s.empty()) s.insert(0, n.content);
      return {};
    case Normalizer::Kind::Nfc: s = icu_normalize(s, false, true); return {};
    case Normalizer::Kind::Nfd: s = icu_normalize(s, false, false); return {};
    case Normalizer::Kind::Nfkc: s = icu_normalize(s, true, true); return {};
    case Normalizer::Kind::Nfkd: s = icu_normalize(s, true, false); return {};
    case Normalizer::Kind::Lowercase: s = base::to_lower(s); return {};
    case Normalizer::Kind::Strip: {
      std::string_view v = s;
      if (n.left) v = base::trim_start(v);
      if (n.right) v = base::trim_end(v);
      // v looks into s, so the trimmed part is copied to a new string before s is overwritten.
      s = std::string(v);
      return {};
    }
  }
  return {};
}

using Span = std::pair<std::size_t, std::size_t>;

// Splits [span] of `text` around the pattern's matches as the behaviour says; empty pieces go.
base::Result<void, std::string> split_span(const PreTokenizer& p, std::string_view text, Span span,
                                           std::vector<Span>& out) {
  // Works in three steps: cut the span into matches and gaps, combine these as the behaviour says,
  // then append the remaining pieces to out. Offsets are relative to the span until the last step.
  std::string_view inside = text.substr(span.first, span.second - span.first);
  std::vector<std::pair<Span, bool>> parts;  // (offsets within `inside`, is a match)
  // Makes the parts cover the span without holes, which the merging below relies on. For "a-b"
  // with the hit (1,2) they are (0,1) gap, (1,2) match and (2,3) gap.
  auto push_matches = [&](const std::vector<Span>& hits) {
    std::size_t prev = 0;
    for (auto [s, e] : hits) {
      if (prev != s) parts.push_back({{prev, s}, false});
      parts.push_back({{s, e}, true});
      prev = e;
    }
    if (prev != inside.size()) parts.push_back({{prev, inside.size()}, false});
  };
  if (inside.empty()) {
    parts.push_back({{0, 0}, false});
  } else if (p.kind == PreTokenizer::Kind::WhitespaceSplit) {
    // Each white-space character is a hit of its own; a run of them gives several neighbouring
    // hits.
    std::vector<Span> hits;
    for (std::size_t i = 0; i < inside.size();) {
      auto d = base::decode_utf8(inside, i);
      if (base::is_white_space(d.code_point)) hits.emplace_back(i, i + d.length);
      i += d.length;
    }
    push_matches(hits);
  } else if (p.use_literal) {
    std::vector<Span> hits;
    // An empty literal counts as matching nowhere. The search loop below would never advance with
    // it.
    if (p.literal.empty()) {
      parts.push_back({{0, inside.size()}, false});
    } else {
      for (std::size_t q = inside.find(p.literal); q != std::string_view::npos;
           q = inside.find(p.literal, q + p.literal.size())) {
        hits.emplace_back(q, q + p.literal.size());
      }
      push_matches(hits);
    }
  } else {
    // The expression is given only this span, so anchors and lookarounds treat the ends of the
    // span as the ends of the text.
    auto hits = p.regex->find_all(inside);
    if (!hits) return base::fail(std::move(hits.error()));
    push_matches(*hits);
  }
  if (p.invert) {
    for (auto& part : parts) part.second = !part.second;
  }

  std::vector<std::pair<Span, bool>> kept;  // (offsets, remove)
  using B = PreTokenizer::Behavior;
  switch (p.behavior) {
    case B::Removed: kept = parts; break;
    case B::Isolated:
      for (auto& part : parts) kept.push_back({part.first, false});
      break;
    // Only the first match after a gap joins the piece before it. "a--b" split at "-" gives a-, -,
    // b, because the second match follows another match. A match at the very start has nothing to
    // join and stands alone.
    case B::MergedWithPrevious: {
      bool previous_match = false;
      for (auto& [off, is_match] : parts) {
        if (is_match && !previous_match && !kept.empty()) {
          kept.back().first.second = off.second;
        } else {
          kept.push_back({off, false});
        }
        previous_match = is_match;
      }
      break;
    }
    // The mirror image, walked from the right so that the piece to join already exists: "a--b"
    // gives a, -, -b. The pieces come out backwards and are reversed afterwards.
    case B::MergedWithNext: {
      bool previous_match = false;
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        auto& [off, is_match] = *it;
        if (is_match && !previous_match && !kept.empty()) {
          kept.back().first.first = off.first;
        } else {
          kept.push_back({off, false});
        }
        previous_match = is_match;
      }
      std::reverse(kept.begin(), kept.end());
      break;
    }
    case B::Contiguous: {
      bool previous_match = false;
      bool first = true;
      for (auto& [off, is_match] : parts) {
        // Neighbours of the same kind are joined. The first flag keeps the opening part from
        // looking for a previous piece in an empty list.
        if (!first && is_match == previous_match) {
          kept.back().first.second = off.second;
        } else {
          kept.push_back({off, false});
        }
        first = false;
        previous_match = is_match;
      }
      break;
    }
  }
  for (auto& [off, remove] : kept) {
    // Besides removed matches this drops empty pieces, which come from an empty span or from an
    // expression that matches nothing between two characters.
    if (remove || off.first == off.second) continue;
    // Adding the start of the span turns the offsets back into offsets of the whole text.
    out.emplace_back(span.first + off.first, span.first + off.second);
  }
  return {};
}

base::Result<void, std::string> apply_pre_tokenizer(const PreTokenizer& p, std::string_view text,
                                                    std::vector<Span>& spans) {
  // Children refine the same list in turn: the second one splits the pieces the first one left.
  if (p.kind == PreTokenizer::Kind::Sequence) {
    for (const auto& c : p.children) {
      if (auto r = apply_pre_tokenizer(c, text, spans); !r) return r;
    }
    return {};
  }
  // The new spans are gathered apart because the old list is still being read. On an error from
  // split_span the old list remains as it was.
  std::vector<Span> out;
  for (Span s : spans) {
    if (auto r = split_span(p, text, s, out); !r) return r;
  }
  spans = std::move(out);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Reading the pipeline pieces from the tree.

std::string type_of(const Json& j) {
  // An empty result stands for a missing or malformed type. The readers below match no branch for
  // it and report it as unsupported.
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return {};
  return j["type"].get<std::string>();
}

bool flag(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  // A value of another type is treated like a missing one and gives the fallback.
  if (it == j.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

// {"String": "..."} or {"Regex": "..."}.
base::Result<std::pair<std::string, bool>, std::string> read_pattern(const Json& j, std::string_view where) {
  if (j.is_object()) {
    // The bool in the result tells the caller whether the text is a regular expression (true) or a
    // literal (false).
    if (auto it = j.find("String"); it != j.end() && it->is_string()) return std::pair{it->get<std::string>(), false};
    if (auto it = j.find("Regex"); it != j.end() && it->is_string()) return std::pair{it->get<std::string>(), true};
  }
  return base::fail(fmt::format("{}: pattern must be {{\"String\": ...}} or {{\"Regex\": ...}}", where));
}

base::Result<Normalizer, std::string> read_normalizer(const Json& j) {
  // A non-empty type means that j is an object, so the lookups in the branches below can rely on
  // that.
  Normalizer n;
  std::string type = type_of(j);
  if (type == "Sequence") {
    n.kind = Normalizer::Kind::Sequence;
    if (!j.contains("normalizers") || !j["normalizers"].is_array()) return base::fail("Sequence normalizer without `normalizers`");
    for (const auto& c : j["normalizers"]) {
      auto child = read_normalizer(c);
      if (!child) return child;
      n.children.push_back(std::move(*child));
    }
  } else if (type == "Replace") {
    n.kind = Normalizer::Kind::Replace;
    // A missing pattern is passed on as null, so read_pattern reports it together with malformed
    // ones.
    auto pat = read_pattern(j.value("pattern", Json()), "Replace normalizer");
    if (!pat) return base::fail(std::move(pat.error()));
    if (!j.contains("content") || !j["content"].is_string()) return base::fail("Replace normalizer without `content`");
    n.content = j["content"].get<std::string>();
    if (pat->second) {
      auto re = Regex::compile(pat->first);
      if (!re) return base::fail(std::move(re.error()));
      n.regex = std::make_shared<Regex>(std::move(*re));
    } else {
      n.pattern = pat->first;
    }
  } else if (type == "Prepend") {
    n.kind = Normalizer::Kind::Prepend;
    if (!j.contains("prepend") || !j["prepend"].is_string()) return base::fail("Prepend normalizer without `prepend`");
    n.content = j["prepend"].get<std::string>();
  } else if (type == "NFC") {
    n.kind = Normalizer::Kind::Nfc;
  } else if (type == "NFD") {
    n.kind = Normalizer::Kind::Nfd;
  } else if (type == "NFKC") {
    n.kind = Normalizer::Kind::Nfkc;
  } else if (type == "NFKD") {
    n.kind = Normalizer::Kind::Nfkd;
  } else if (type == "Lowercase") {
    n.kind = Normalizer::Kind::Lowercase;
  } else if (type == "Strip") {
    n.kind = Normalizer::Kind::Strip;
    // Both sides are stripped unless the definition switches one off.
    n.left = flag(j, "strip_left", true);
    n.right = flag(j, "strip_right", true);
  } else {
    return base::fail(fmt::format("unsupported normalizer `{}`", type));
  }
  return n;
}

base::Result<PreTokenizer, std::string> read_pre_tokenizer(const Json& j) {
  PreTokenizer p;
  std::string type = type_of(j);
  if (type == "Sequence") {
    p.kind = PreTokenizer::Kind::Sequence;
    if (!j.contains("pretokenizers") || !j["pretokenizers"].is_array()) return base::fail("Sequence pre-tokenizer without `pretokenizers`");
    for (const auto& c : j["pretokenizers"]) {
      auto child = read_pre_tokenizer(c);
      if (!child) return child;
      p.children.push_back(std::move(*child));
    }
  } else if (type == "Split") {
    p.kind = PreTokenizer::Kind::Split;
    auto pat = read_pattern(j.value("pattern", Json()), "Split pre-tokenizer");
    if (!pat) return base::fail(std::move(pat.error()));
    if (pat->second) {
      auto re = Regex::compile(pat->first);
      if (!re) return base::fail(std::move(re.error()));
      p.regex = std::make_shared<Regex>(std::move(*re));
    } else {
      p.use_literal = true;
      p.literal = pat->first;
    }
    static const std::pair<const char*, PreTokenizer::Behavior> behaviors[] = {
        {"Removed", PreTokenizer::Behavior::Removed},
        {"Isolated", PreTokenizer::Behavior::Isolated},
        {"MergedWithPrevious", PreTokenizer::Behavior::MergedWithPrevious},
        {"MergedWithNext", PreTokenizer::Behavior::MergedWithNext},
        {"Contiguous", PreTokenizer::Behavior::Contiguous},
    };
    // There is no default behaviour: a missing one becomes an empty name, finds no table entry and
    // is refused.
    std::string behavior = j.value("behavior", std::string());
    auto it = std::find_if(std::begin(behaviors), std::end(behaviors), [&](auto& b) { return behavior == b.first; });
    if (it == std::end(behaviors)) return base::fail(fmt::format("unsupported split behavior `{}`", behavior));
    p.behavior = it->second;
    p.invert = flag(j, "invert", false);
  } else if (type == "Whitespace") {
    p.kind = PreTokenizer::Kind::Whitespace;
    // Matches a run of word characters or a run of other visible characters, so "stop it!" gives
    // stop, it and !. With invert set, the gaps between these runs count as matches, and Removed
    // then drops exactly the white space.
    auto re = Regex::compile(R"(\w+|[^\w\s]+)");
    if (!re) return base::fail(std::move(re.error()));
    p.regex = std::make_shared<Regex>(std::move(*re));
    p.invert = true;
    p.behavior = PreTokenizer::Behavior::Removed;
  } else if (type == "WhitespaceSplit") {
    // Needs no expression; split_span recognises this kind and tests the characters itself.
    p.kind = PreTokenizer::Kind::WhitespaceSplit;
    p.behavior = PreTokenizer::Behavior::Removed;
  } else {
    return base::fail(fmt::format("unsupported pre-tokenizer `{}`", type));
  }
  return p;
}

base::Result<std::vector<uint32_t>, std::string> read_id_array(const Json& j, std::string_view where) {
  if (!j.is_array()) return base::fail(fmt::format("{}: `ids` must be an array", where));
  std::vector<uint32_t> ids;
  for (const auto& v : j) {
    if (!v.is_number_unsigned()) return base::fail(fmt::format("{}: ids must be unsigned integers", where));
    ids.push_back(v.get<uint32_t>());
  }
  return ids;
}

// Adds the post-processor's template for one text to `items` (a Sequence composes templates).
base::Result<void, std::string> read_post_processor(const Json& j, std::vector<TemplateItem>& items) {
  // items holds the template built so far and comes in as the text alone. Each processor that adds
  // tokens wraps what is already there.
  std::string type = type_of(j);
  // Puts the present template wherever outer has the text. With items 1, text, 2 and outer 7,
  // text, 8 the result is 7, 1, text, 2, 8.
  auto wrap = [&](std::vector<TemplateItem> outer) {
    std::vector<TemplateItem> result;
    for (auto& item : outer) {
      if (item.sequence) {
        // Copied, not moved, because outer may name the text more than once.
        result.insert(result.end(), items.begin(), items.end());
      } else {
        result.push_back(std::move(item));
      }
    }
    items = std::move(result);
  };
  if (type == "TemplateProcessing") {
    if (!j.contains("single") || !j["single"].is_array()) return base::fail("TemplateProcessing without `single`");
    const Json specials = j.value("special_tokens", Json::object());
    std::vector<TemplateItem> outer;
    // Only the template for a single text is read, since encoding takes one text at a time.
    for (const auto& piece : j["single"]) {
      if (piece.contains("Sequence")) {
        outer.push_back(TemplateItem{true, {}});
      } else if (piece.contains("SpecialToken")) {
        std::string id = piece["SpecialToken"].value("id", std::string());
        // Tested first because indexing a constant JSON object requires the key to exist.
        if (!specials.contains(id)) return base::fail(fmt::format("TemplateProcessing: missing special token `{}`", id));
        auto ids = read_id_array(specials[id].value("ids", Json()), "TemplateProcessing");
        if (!ids) return base::fail(std::move(ids.error()));
        outer.push_back(TemplateItem{false, std::move(*ids)});
      } else {
        return base::fail("TemplateProcessing: unknown template piece");
      }
    }
    wrap(std::move(outer));
  } else if (type == "BertProcessing" || type == "RobertaProcessing") {
    // Reads the id from a [token, id] pair; the token text itself is not used.
    auto id_of = [&](const char* key) -> base::Result<uint32_t, std::string> {
      const Json& v = j.value(key, Json());
      if (!v.is_array() || v.size() != 2 || !v[1].is_number_unsigned()) {
        return base::fail(fmt::format("{}: `{}` must be [token, id]", type, key));
      }
      return v[1].get<uint32_t>();
    };
    auto cls = id_of("cls");
    if (!cls) return base::fail(std::move(cls.error()));
    auto sep = id_of("sep");
    if (!sep) return base::fail(std::move(sep.error()));
    wrap({TemplateItem{false, {*cls}}, TemplateItem{true, {}}, TemplateItem{false, {*sep}}});
  } else if (type == "ByteLevel") {
    // Only adjusts offsets; ids are unchanged.
  } else if (type == "Sequence") {
    if (!j.contains("processors") || !j["processors"].is_array()) return base::fail("Sequence post-processor without `processors`");
    // Processors run in order on the same items, so the tokens of a later one end up outside those
    // of an earlier one.
    for (const auto& c : j["processors"]) {
      if (auto r = read_post_processor(c, items); !r) return r;
    }
  } else {
    return base::fail(fmt::format("unsupported post-processor `{}`", type));
  }
  return {};
}

base::Result<Direction, std::string> read_direction(const Json& j, const char* key) {
  // Text is cut and padded on the right unless the definition says otherwise.
  std::string d = j.value(key, std::string("Right"));
  if (d == "Right") return Direction::Right;
  if (d == "Left") return Direction::Left;
  return base::fail(fmt::format("unknown direction `{}`", d));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Tokenizer::Impl {
  BpeModel model;
  std::optional<Normalizer> normalizer;
  std::optional<PreTokenizer> pre_tokenizer;
  // The text without any special tokens. It stays like this if the definition has no
  // post-processor.
  std::vector<TemplateItem> single_template{TemplateItem{true, {}}};
  // Number of special ids in the template, counted once after loading. encode() reserves this room
  // when it truncates.
  std::size_t template_added = 0;
  // Both tries store indexes into this list, so entries must not be moved or removed after
  // loading.
  std::vector<AddedToken> added;
  TokenTrie raw_tokens;         // matched on the text before normalisation
  TokenTrie normalized_tokens;  // matched on each normalised piece
  std::optional<Truncation> truncation;
  std::optional<Padding> padding;

  // Splits `text` at the added tokens of `trie`: plain pieces go to `plain`, tokens to `out`.
  template <class Plain>
  base::Result<void, std::string> split_added(const TokenTrie& trie, std::string_view text, std::vector<uint32_t>& out,
                                              Plain&& plain) const {
    if (trie.empty()) return plain(text);
    // Reused to avoid an allocation at every candidate position. plain() may start another scan on
    // the same thread, but found is no longer read by then and is refilled before its next use.
    thread_local std::vector<std::pair<std::size_t, uint32_t>> found;
    std::size_t start = 0;  // start of the pending plain piece
    std::size_t i = 0;
    while (i < text.size()) {
      if (!trie.may_start(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      trie.matches_at(text, i, found);
      const AddedToken* hit = nullptr;
      std::size_t end = 0;
      // The longest candidate comes first. If single_word rules it out, a shorter token at the
      // same place can still win.
      for (auto [e, index] : found) {
        const AddedToken& t = added[index];
        if (t.single_word) {
          bool before_ok = i == 0 || !is_word_char(char_before(text, i));
          bool after_ok = e == text.size() || !is_word_char(base::decode_utf8(text, e).code_point);
          if (!before_ok || !after_ok) continue;
        }
        hit = &t;
        end = e;
        break;
      }
      if (!hit) {
        ++i;
        continue;
      }
      std::size_t b = i;
      if (hit->lstrip) {
        // Stops at start, so white space already taken by the previous token is not used twice. In
        // "hi <m> you" a token "<m>" with both strip flags grows from (3,6) to (2,7), which leaves
        // "hi" and "you" as plain text.
        while (b > start) {
          std::size_t prev = base::floor_char_boundary(text, b - 1);
          if (!base::is_white_space(base::decode_utf8(text, prev).code_point)) break;
          b = prev;
        }
      }
      if (hit->rstrip) {
        while (end < text.size()) {
          auto d = base::decode_utf8(text, end);
          if (!base::is_white_space(d.code_point)) break;
          end += d.length;
        }
      }
      if (b > start) {
        // The plain text before the token is encoded first, because both append to the same list
        // and the ids must follow the order of the text.
        if (auto r = plain(text.substr(start, b - start)); !r) return r;
      }
      out.push_back(hit->id);
      start = i = end;
    }
    if (start < text.size()) return plain(text.substr(start));
    return {};
  }

  base::Result<void, std::string> encode_plain(std::string_view raw, std::vector<uint32_t>& out) const {
    // A copy, because normalisers edit in place. The pieces below are views into it and are used
    // up before this call returns.
    std::string text(raw);
    if (normalizer) {
      if (auto r = apply_normalizer(*normalizer, text); !r) return r;
    }
    return split_added(normalized_tokens, text, out, [&](std::string_view piece) -> base::Result<void, std::string> {
      // Starts with the whole piece as one span; without a pre-tokenizer it goes to the model
      // undivided.
      std::vector<Span> spans{{0, piece.size()}};
      if (pre_tokenizer) {
        if (auto r = apply_pre_tokenizer(*pre_tokenizer, piece, spans); !r) return r;
      }
      for (auto [b, e] : spans) {
        if (auto r = model.tokenize(piece.substr(b, e - b), out); !r) return r;
      }
      return {};
    });
  }

  base::Result<Encoding, std::string> encode(std::string_view text, bool add_special) const {
    // Checked once here, because the later steps decode characters at byte offsets and rely on
    // well-formed text.
    if (!base::is_valid_utf8(text)) return base::fail(std::string("the text is not valid UTF-8"));
    std::vector<uint32_t> ids;
    auto r = split_added(raw_tokens, text, ids, [&](std::string_view piece) { return encode_plain(piece, ids); });
    if (!r) return base::fail(std::move(r.error()));

    std::size_t added_count = add_special ? template_added : 0;
    if (truncation) {
      // With max_length 512 and two special ids, 510 ids are left for the text. If the special ids
      // use up the whole limit, the room is 0 and the unsigned subtraction does not wrap.
      std::size_t max = truncation->max_length > added_count ? truncation->max_length - added_count : 0;
      if (ids.size() > max) {
        // The stride is only checked; what is cut off is dropped and not returned as further
        // windows. With no room at all, the check is skipped and the text part becomes empty.
        if (max > 0 && truncation->stride >= max) {
          return base::fail(fmt::format("truncation stride {} must be smaller than the room left for the text ({})",
                                        truncation->stride, max));
        }
        // The direction names the side that is cut: of the ids 1 to 5 with room for 3, Right keeps
        // 1, 2, 3 and Left keeps 3, 4, 5.
        if (truncation->direction == Direction::Right) {
          ids.resize(max);
        } else {
          ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(max));
        }
      }
    }
    Encoding enc;
    if (add_special) {
      for (const auto& item : single_template) {
        const auto& src = item.sequence ? ids : item.ids;
        enc.ids.insert(enc.ids.end(), src.begin(), src.end());
      }
    } else {
      enc.ids = std::move(ids);
    }
    // Special tokens count as real input; only padding added later gets a 0.
    enc.attention_mask.assign(enc.ids.size(), 1);
    return enc;
  }

  // Must only be called when padding is set, as it is read without a check.
  void pad(Encoding& enc, std::size_t target) const {
    // Rounds the target up: 10 with a multiple of 8 becomes 10 + (8 - 2) = 16. A multiple of 0
    // switches this off and avoids a division by zero.
    if (padding->pad_to_multiple_of > 0 && target % padding->pad_to_multiple_of != 0) {
      target += padding->pad_to_multiple_of - target % padding->pad_to_multiple_of;
    }
    // Padding never shortens, so an encoding longer than the target keeps its length.
    if (enc.ids.size() >= target) return;
    std::size_t n = target - enc.ids.size();
    if (padding->direction == Direction::Right) {
      enc.ids.insert(enc.ids.end(), n, padding->pad_id);
      enc.attention_mask.insert(enc.attention_mask.end(), n, 0);
    } else {
      enc.ids.insert(enc.ids.begin(), n, padding->pad_id);
      enc.attention_mask.insert(enc.attention_mask.begin(), n, 0);
    }
  }
};

// The move operations and the destructor are defined here because unique_ptr can only delete Impl
// where the type is complete.
Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

base::Result<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return base::fail(base::os_error_text(errno));
  std::string text;
  char buf[1 << 16];
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // The size is only a hint for the allocation. The loop reads until fread returns nothing, so an
  // unknown or changed size does no harm.
  if (!ec) text.reserve(size);
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  // Saved at once, because fclose may change errno.
  int err = errno;
  std::fclose(f);
  if (failed) return base::fail(base::os_error_text(err));
  return from_json(text);
}

base::Result<Tokenizer, std::string> Tokenizer::from_json(std::string_view json) {
  auto impl = std::make_unique<Impl>();
  Loader loader(impl->model);
  bool ok = false;
  // Exceptions thrown during the parse are turned into an ordinary error, as are those from the
  // reading below.
  try {
    ok = Json::sax_parse(json.begin(), json.end(), &loader);
  } catch (const std::exception& ex) {
    return base::fail(std::string(ex.what()));
  }
  if (!ok) return base::fail(loader.error.empty() ? std::string("invalid JSON") : loader.error);
  const Json& root = loader.root;
  if (!root.is_object()) return base::fail("the definition is not a JSON object");
  // Typed reads such as get() and value() throw when a field has the wrong type; the handler at
  // the end turns that into an error. No tokenizer is returned unless every step succeeds.
  try {
    // Model.
    if (!root.contains("model") || !root["model"].is_object()) return base::fail("missing `model`");
    const Json& m = root["model"];
    std::string model_type = m.value("type", std::string("BPE"));
    if (model_type != "BPE") return base::fail(fmt::format("unsupported model `{}`", model_type));
    // The tree holds only a null for these two tables, so the loader's flags tell whether they
    // were really there.
    if (!loader.saw_vocab) return base::fail("the BPE model has no `vocab`");
    if (!loader.saw_merges) return base::fail("the BPE model has no `merges`");
    // A null or zero dropout changes nothing and is accepted.
    if (m.contains("dropout") && !m["dropout"].is_null() && m["dropout"].get<double>() > 0.0) {
      return base::fail("BPE dropout is not supported");
    }
    auto text_or_empty = [&](const char* key) {
      return m.contains(key) && m[key].is_string() ? m[key].get<std::string>() : std::string();
    };
    BpeModel& model = impl->model;
    if (m.contains("unk_token") && m["unk_token"].is_string()) model.unk_token = m["unk_token"].get<std::string>();
    model.continuing_subword_prefix = text_or_empty("continuing_subword_prefix");
    model.end_of_word_suffix = text_or_empty("end_of_word_suffix");
    model.fuse_unk = flag(m, "fuse_unk", false);
    model.byte_fallback = flag(m, "byte_fallback", false);
    model.ignore_merges = flag(m, "ignore_merges", false);
    // Comes after the tables and all options have been set.
    if (auto r = model.finish(); !r) return base::fail(std::move(r.error()));

    // Added tokens.
    if (root.contains("added_tokens") && root["added_tokens"].is_array()) {
      for (const auto& t : root["added_tokens"]) {
        if (!t.contains("content") || !t["content"].is_string() || !t.contains("id") || !t["id"].is_number_unsigned()) {
          return base::fail("added token without `content` or `id`");
        }
        AddedToken tok{t["content"].get<std::string>(), t["id"].get<uint32_t>(), flag(t, "lstrip", false),
                       flag(t, "rstrip", false), flag(t, "single_word", false)};
        // An empty token could never be matched, and the trie needs a first byte.
        if (tok.content.empty()) continue;
        // Without an explicit setting, special tokens are looked for in the raw text and all
        // others in the normalised text.
        bool normalized = flag(t, "normalized", !flag(t, "special", false));
        // Taken before the push below, so it is the position this token will have in the list.
        uint32_t index = static_cast<uint32_t>(impl->added.size());
        (normalized ? impl->normalized_tokens : impl->raw_tokens).add(tok.content, index);
        impl->added.push_back(std::move(tok));
      }
    }

    if (root.contains("normalizer") && !root["normalizer"].is_null()) {
      auto n = read_normalizer(root["normalizer"]);
      if (!n) return base::fail(std::move(n.error()));
      impl->normalizer = std::move(*n);
    }
    if (root.contains("pre_tokenizer") && !root["pre_tokenizer"].is_null()) {
      auto p = read_pre_tokenizer(root["pre_tokenizer"]);
      if (!p) return base::fail(std::move(p.error()));
      impl->pre_tokenizer = std::move(*p);
    }
    if (root.contains("post_processor") && !root["post_processor"].is_null()) {
      if (auto r = read_post_processor(root["post_processor"], impl->single_template); !r) {
        return base::fail(std::move(r.error()));
      }
    }
    // Waits until the template is complete; text entries have no ids and add nothing.
    for (const auto& item : impl->single_template) impl->template_added += item.ids.size();

    if (root.contains("truncation") && root["truncation"].is_object()) {
      const Json& t = root["truncation"];
      Truncation tr;
      tr.max_length = t.value("max_length", std::size_t{512});
      tr.stride = t.value("stride", std::size_t{0});
      auto dir = read_direction(t, "direction");
      if (!dir) return base::fail(std::move(dir.error()));
      tr.direction = *dir;
      std::string strategy = t.value("strategy", std::string("LongestFirst"));
      // With one text per encoding both strategies cut that same text, so they need no separate
      // handling.
      if (strategy != "LongestFirst" && strategy != "OnlyFirst") {
        return base::fail(fmt::format("unsupported truncation strategy `{}`", strategy));
      }
      impl->truncation = tr;
    }
    if (root.contains("padding") && root["padding"].is_object()) {
      const Json& p = root["padding"];
      Padding pd;
      const Json& strategy = p.value("strategy", Json("BatchLongest"));
      // The strategy is either an object such as {"Fixed": 128} or the plain string
      // "BatchLongest".
      if (strategy.is_object() && strategy.contains("Fixed")) {
        pd.fixed = strategy["Fixed"].get<std::size_t>();
      } else if (!(strategy.is_string() && strategy.get<std::string>() == "BatchLongest")) {
        return base::fail("unsupported padding strategy");
      }
      auto dir = read_direction(p, "direction");
      if (!dir) return base::fail(std::move(dir.error()));
      pd.direction = *dir;
      if (p.contains("pad_to_multiple_of") && p["pad_to_multiple_of"].is_number_unsigned()) {
        pd.pad_to_multiple_of = p["pad_to_multiple_of"].get<std::size_t>();
      }
      pd.pad_id = p.value("pad_id", uint32_t{0});
      impl->padding = pd;
    }
  } catch (const Json::exception& ex) {
    return base::fail(std::string(ex.what()));
  }
  return Tokenizer(std::move(impl));
}

// Applies to later encodings, and an empty value turns truncation off. There is no lock, so it
// must not run while another thread encodes with this tokenizer.
void Tokenizer::set_truncation(std::optional<Truncation> truncation) { impl_->truncation = truncation; }
const std::optional<Truncation>& Tokenizer::truncation() const { return impl_->truncation; }
const std::optional<Padding>& Tokenizer::padding() const { return impl_->padding; }

base::Result<Encoding, std::string> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  auto enc = impl_->encode(text, add_special_tokens);
  // A single text is its own longest, so without a fixed length only the rounding to a multiple
  // can add padding.
  if (enc && impl_->padding) impl_->pad(*enc, impl_->padding->fixed.value_or(enc->ids.size()));
  return enc;
}

base::Result<std::vector<Encoding>, std::string> Tokenizer::encode_batch(const std::vector<std::string>& texts,
                                                                         bool add_special_tokens) const {
  std::vector<Encoding> out;
  out.reserve(texts.size());
  for (const auto& t : texts) {
    auto enc = impl_->encode(t, add_special_tokens);
    // One text that fails makes the whole batch fail, and the encodings made so far are dropped.
    if (!enc) return base::fail(std::move(enc.error()));
    out.push_back(std::move(*enc));
  }
  if (impl_->padding) {
    std::size_t target = 0;
    if (impl_->padding->fixed) {
      target = *impl_->padding->fixed;
    } else {
      // Lengths are compared after truncation and with special tokens, so all texts must be
      // encoded before any is padded. An empty batch leaves the target at 0 and pads nothing.
      for (const auto& e : out) target = std::max(target, e.ids.size());
    }
    for (auto& e : out) impl_->pad(e, target);
  }
  return out;
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // Added tokens come before the vocabulary, so their id wins if both know the same text. Among
  // duplicates the first one listed is returned.
  for (const auto& t : impl_->added) {
    if (t.content == token) return t.id;
  }
  return impl_->model.vocab.find(token);
}

// Counts the model's vocabulary alone; ids that exist only as added tokens are not included.
std::size_t Tokenizer::vocab_size() const { return impl_->model.vocab.size(); }
std::size_t Tokenizer::merge_count() const { return impl_->model.merges.size(); }
std::size_t Tokenizer::added_token_count() const { return impl_->added.size(); }

}  // namespace velloran::embed
