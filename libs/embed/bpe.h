// The byte-pair-encoding model of a tokenizer.json file: vocabulary, ranked merges, unknown
// token and byte fallback, and the merge loop that turns one pre-tokenized word into ids.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velloran::embed {

// Token string -> id, open addressing; the strings are kept in large blocks so that views into
// them stay valid while the table grows.
class Vocab {
 public:
  void insert(std::string_view token, uint32_t id);
  std::optional<uint32_t> find(std::string_view token) const {
    if (slots_.empty()) return std::nullopt;
    uint64_t h = hash(token);
    std::size_t i = h & mask_;
    while (true) {
      const Slot& s = slots_[i];
      if (s.len == kEmpty) return std::nullopt;
      if (s.hash == h && s.len == token.size() && same(s.data, token)) return s.id;
      i = (i + 1) & mask_;
    }
  }
  std::size_t size() const { return count_; }
  void reserve(std::size_t n);

 private:
  struct Slot {
    uint64_t hash;
    const char* data;
    uint32_t len;
    uint32_t id;
  };
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  static uint64_t hash(std::string_view s) {
    uint64_t h = 0x243F6A8885A308D3ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
    uint64_t tail = 0;
    if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    return h;
  }
  static bool same(const char* stored, std::string_view token) {
    return token.empty() || std::memcmp(stored, token.data(), token.size()) == 0;
  }
  std::string_view store(std::string_view token);
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// (left id, right id) -> (rank, merged id), open addressing over one flat array.
class MergeTable {
 public:
  struct Entry {
    uint64_t key;
    uint32_t rank;
    uint32_t id;
  };
  void reserve(std::size_t n);
  // A later merge of the same pair replaces the earlier one.
  void insert(uint32_t left, uint32_t right, uint32_t rank, uint32_t id);
  const Entry* find(uint32_t left, uint32_t right) const {
    if (slots_.empty()) return nullptr;
    uint64_t key = (uint64_t{left} << 32) | right;
    std::size_t i = hash(key) & mask_;
    while (true) {
      const Entry& e = slots_[i];
      if (e.key == key) return &e;
      if (e.key == kEmpty) return nullptr;
      i = (i + 1) & mask_;
    }
  }
  std::size_t size() const { return count_; }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static std::size_t hash(uint64_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20); }
  void grow();
  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

struct BpeModel {
  Vocab vocab;
  MergeTable merges;
  std::optional<std::string> unk_token;
  std::string continuing_subword_prefix;
  std::string end_of_word_suffix;
  bool fuse_unk = false;
  bool byte_fallback = false;
  bool ignore_merges = false;

  // Resolves one merge given as its two token strings; the merged token must be in the vocabulary.
  base::Result<void, std::string> add_merge(std::string_view left, std::string_view right, uint32_t rank);
  // Looks up what the merge loop needs once the vocabulary is complete.
  base::Result<void, std::string> finish();

  // Appends the ids of one word. Merges are applied lowest rank first (leftmost on ties) with a
  // priority queue over adjacent pairs, so a long word costs O(n log n).
  base::Result<void, std::string> tokenize(std::string_view word, std::vector<uint32_t>& out) const;

 private:
  std::optional<uint32_t> unk_id_;
  std::vector<int64_t> byte_ids_;  // "<0xXX>" ids, -1 when absent
  std::string concat_;
};

}  // namespace velloran::embed
