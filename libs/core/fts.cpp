#include "core/fts.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "base/unicode.h"
#include "core/text_scan.h"

namespace velloran::core {

namespace {

using text::next_char;

constexpr std::array<std::string_view, 128> kStopWords = {
    "a",       "about",   "above",      "after",  "again",   "against",  "all",       "am",
    "an",      "and",     "any",        "are",    "aren",    "as",       "at",        "be",
    "because", "been",    "before",     "being",  "below",   "between",  "both",      "but",
    "by",      "can",     "could",      "did",    "do",      "does",     "doing",     "don",
    "down",    "during",  "each",       "few",    "for",     "from",     "further",   "had",
    "has",     "have",    "having",     "he",     "her",     "here",     "hers",      "herself",
    "him",     "himself", "his",        "how",    "i",       "if",       "in",        "into",
    "is",      "it",      "its",        "itself", "just",    "me",       "more",      "most",
    "my",      "myself",  "no",         "nor",    "not",     "now",      "of",        "off",
    "on",      "once",    "only",       "or",     "other",   "our",      "ours",      "ourselves",
    "out",     "over",    "own",        "same",   "she",     "should",   "so",        "some",
    "such",    "than",    "that",       "the",    "their",   "theirs",   "them",      "themselves",
    "then",    "there",   "these",      "they",   "this",    "those",    "through",   "to",
    "too",     "under",   "until",      "up",     "very",    "was",      "we",        "were",
    "what",    "when",    "where",      "which",  "while",   "who",      "whom",      "why",
    "will",    "with",    "would",      "you",    "your",    "yours",    "yourself",  "yourselves",
};
static_assert(std::is_sorted(kStopWords.begin(), kStopWords.end()), "binary search needs sorted stop words");

// The ideographs, kana and Hangul syllables, and the marks that stand inside their words: the
// iteration and closing marks (々 〆 〻), the ideographic zero and numerals (〇 〡-〩) and the
// vertical kana repeat marks (〱-〵). A mark left out would split its word into two runs.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3005 && c <= 0x3007) ||
         (c >= 0x3021 && c <= 0x3029) || (c >= 0x3031 && c <= 0x3035) || c == 0x303B;
}

bool is_stop_word(std::string_view piece) {
  if (piece.empty() || piece.size() > 10) return false;  // "themselves" is the longest
  char lower[10];
  for (std::size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c < 'a' || c > 'z') {
      return false;
    }
    lower[i] = c;
  }
  return std::binary_search(kStopWords.begin(), kStopWords.end(), std::string_view(lower, piece.size()));
}

// Walks `text` as the stretches between CJK runs (`other`, possibly empty) and the maximal runs
// of CJK characters (`run`, with the byte offset where each of its characters starts).
template <class Other, class Run>
void for_each_cjk_run(std::string_view text, Other&& other, Run&& run) {
  std::size_t pos = 0;
  std::size_t plain = 0;  // where the current stretch without CJK began
  std::vector<std::size_t> starts;
  while (pos < text.size()) {
    const auto d = next_char(text, pos);
    if (!is_cjk(d.code_point)) {
      pos += d.length;
      continue;
    }
    other(text.substr(plain, pos - plain));
    starts.clear();
    std::size_t cur = pos;
    while (cur < text.size()) {
      const auto e = next_char(text, cur);
      if (!is_cjk(e.code_point)) break;
      starts.push_back(cur - pos);
      cur += e.length;
    }
    run(text.substr(pos, cur - pos), std::span<const std::size_t>(starts));
    pos = plain = cur;
  }
  other(text.substr(plain));
}

// The overlapping pairs of a run of two or more characters.
template <class F>
void for_each_bigram(std::string_view run, std::span<const std::size_t> starts, F&& f) {
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::size_t end = i + 2 < starts.size() ? starts[i + 2] : run.size();
    f(run.substr(starts[i], end - starts[i]));
  }
}

// Each run of CJK characters becomes its overlapping pairs followed by its last character alone
// (a lone character just stands alone), every one set off by spaces. The last character makes a
// single character findable wherever it stands, as the first character of a pair or as the
// last of its run, and it keeps the pairs of two runs from standing next to each other, so that
// a run matched as a phrase of pairs is found only where it stands whole.
std::string split_cjk(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for_each_cjk_run(
      text, [&](std::string_view other) { out.append(other); },
      [&](std::string_view run, std::span<const std::size_t> starts) {
        for_each_bigram(run, starts, [&](std::string_view pair) {
          out.push_back(' ');
          out.append(pair);
        });
        out.push_back(' ');
        out.append(run.substr(starts.back()));
        out.push_back(' ');
      });
  return out;
}

template <class F>
void for_each_piece(std::string_view text, F&& f) {
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const auto d = next_char(text, pos);
    if (text::is_white(d.code_point)) {
      if (start != std::string_view::npos) f(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += d.length;
  }
  if (start != std::string_view::npos) f(text.substr(start));
}

}  // namespace

std::string prepare_fts_text(std::string_view text) {
  const std::string bigrams = split_cjk(text);
  std::string out;
  out.reserve(bigrams.size() + 1);
  for_each_piece(bigrams, [&](std::string_view piece) {
    out.push_back(' ');
    if (!is_stop_word(piece)) out.append(piece);
  });
  return out;
}

bool prepared_text_keeps(std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t pos = 0; pos < word.size();) {
    const auto d = next_char(word, pos);
    if (is_cjk(d.code_point)) return false;
    pos += d.length;
  }
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::none_of(kStopWords.begin(), kStopWords.end(),
                      [&](std::string_view stop) { return stop.find(lower) != std::string_view::npos; });
}

namespace {

// Appends one quoted FTS5 string (inner quotes doubled), a prefix query when `prefix`, after
// `glue` unless it is the first.
void append_term(std::string& out, std::string_view text, bool prefix, std::string_view glue) {
  if (!out.empty()) out.append(glue);
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  if (prefix) out.push_back('*');
}

// A lone character is the first of a pair or the last of its run: every stored token that
// starts with it. A longer run is the phrase of its pairs.
void append_run(std::string& out, std::string_view run, std::span<const std::size_t> starts, std::string_view glue) {
  if (starts.size() == 1) return append_term(out, run, true, glue);
  std::string phrase;
  for_each_bigram(run, starts, [&](std::string_view pair) {
    if (!phrase.empty()) phrase.push_back(' ');
    phrase.append(pair);
  });
  append_term(out, phrase, false, glue);
}

}  // namespace

std::string build_fts_query(std::string_view search) {
  std::string out;
  for_each_cjk_run(
      search,
      [&](std::string_view other) {
        for_each_piece(other, [&](std::string_view piece) {
          if (!is_stop_word(piece)) append_term(out, piece, false, " OR ");
        });
      },
      [&](std::string_view run, std::span<const std::size_t> starts) { append_run(out, run, starts, " OR "); });
  return out;
}

std::string fts_query_of_runs(std::string_view word) {
  std::string out;
  for_each_cjk_run(
      word, [](std::string_view) {},
      [&](std::string_view run, std::span<const std::size_t> starts) { append_run(out, run, starts, " AND "); });
  return out;
}

}  // namespace velloran::core
