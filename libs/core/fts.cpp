#include "core/fts.h"

#include <algorithm>
#include <array>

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

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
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

// Each run of CJK characters becomes its overlapping pairs (a lone character stands alone),
// every one set off by spaces.
std::string split_cjk(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto d = next_char(text, pos);
    if (!is_cjk(d.code_point)) {
      out.append(text.substr(pos, d.length));
      pos += d.length;
      continue;
    }
    // Start offsets of the run's characters, plus its end.
    std::size_t prev = pos;
    std::size_t cur = pos + d.length;
    std::size_t count = 1;
    out.push_back(' ');
    while (cur < text.size()) {
      const auto e = next_char(text, cur);
      if (!is_cjk(e.code_point)) break;
      if (count > 1) out.push_back(' ');
      out.append(text.substr(prev, cur + e.length - prev));  // the pair (prev, cur)
      prev = cur;
      cur += e.length;
      ++count;
    }
    if (count == 1) out.append(text.substr(pos, d.length));
    out.push_back(' ');
    pos = cur;
  }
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

bool needs_substring_match(std::string_view search) {
  std::size_t pos = 0;
  std::size_t run = 0;  // CJK characters in the current run
  while (pos < search.size()) {
    const auto d = next_char(search, pos);
    if (is_cjk(d.code_point)) {
      ++run;
    } else {
      if (run == 1) return true;
      run = 0;
    }
    pos += d.length;
  }
  return run == 1;
}

std::string build_fts_query(std::string_view search) {
  std::string out;
  for_each_piece(prepare_fts_text(search), [&](std::string_view piece) {
    if (!out.empty()) out.append(" OR ");
    out.push_back('"');
    for (char c : piece) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  });
  return out;
}

}  // namespace velloran::core
