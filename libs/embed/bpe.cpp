/*
 * Builds the tables of a byte-pair encoding model and splits words into token ids with them. Vocab
 * maps token text to ids and MergeTable maps a pair of ids to its rank and merged id; both are
 * open-addressing hash tables with linear probing. The vocabulary has to be filled first, because
 * add_merge looks up its tokens there and finish takes the unknown and byte tokens from it.
 * tokenize relies on what finish stored, then merges neighbouring symbols in rank order until no
 * pair is left to merge.
 */
#include "embed/bpe.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace velloran::embed {

// Copies the token into a large block and returns a view of the copy. Blocks are not resized once
// made, and growing blocks_ moves only the pointers, so the views kept in the slots stay valid.
std::string_view Vocab::store(std::string_view token) {
  // An empty token needs no bytes, and before the first block there is no block to point into.
  if (token.empty()) return {};
  if (token.size() > block_size_ - block_used_) {
    // A block is 1 MiB, or larger for a token that would not fit. What was left of the previous
    // block stays unused.
    block_size_ = std::max<std::size_t>(1 << 20, token.size());
    blocks_.push_back(std::make_unique<char[]>(block_size_));
    block_used_ = 0;
  }
  char* p = blocks_.back().get() + block_used_;
  std::memcpy(p, token.data(), token.size());
  block_used_ += token.size();
  return {p, token.size()};
}

void Vocab::reserve(std::size_t n) {
  // Leaves room so that n tokens fill at most two thirds, and rounds up to a power of two so that
  // mask_ can replace a division: n = 100 gives 151 and then 256 slots.
  std::size_t cap = std::bit_ceil(std::max<std::size_t>(16, n + n / 2 + 1));
  if (cap <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(cap, Slot{0, nullptr, kEmpty, 0});
  mask_ = cap - 1;
  for (const Slot& s : old) {
    if (s.len == kEmpty) continue;
    // The stored hash places each slot anew. The tokens are already distinct, so no text is
    // compared.
    std::size_t i = s.hash & mask_;
    while (slots_[i].len != kEmpty) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

void Vocab::insert(std::string_view token, uint32_t id) {
  // Grows before probing, so the index found below stays valid and a free slot exists to end the
  // search. With 16 slots the 11th token triggers it, since 33 > 32, and reserve(17) gives 32.
  if ((count_ + 1) * 3 > slots_.size() * 2) reserve(slots_.size() + 1);
  uint64_t h = hash(token);
  std::size_t i = h & mask_;
  while (slots_[i].len != kEmpty) {
    Slot& s = slots_[i];
    if (s.hash == h && s.len == token.size() && same(s.data, token)) {
      s.id = id;  // a repeated token: the later id wins
      return;
    }
    i = (i + 1) & mask_;
  }
  // The text is copied only for a new token; a repeated one has already returned above.
  std::string_view stored = store(token);
  slots_[i] = Slot{h, stored.data(), static_cast<uint32_t>(stored.size()), id};
  ++count_;
}

void MergeTable::reserve(std::size_t n) {
  std::size_t cap = std::bit_ceil(std::max<std::size_t>(16, n + n / 2 + 1));
  if (cap <= slots_.size()) return;
  std::vector<Entry> old = std::move(slots_);
  slots_.assign(cap, Entry{kEmpty, 0, 0});
  mask_ = cap - 1;
  // insert counts every entry again, so the count must start from zero here.
  count_ = 0;
  for (const Entry& e : old) {
    // The key holds the left id in its upper 32 bits and the right id in its lower 32, and is
    // split back for insert.
    if (e.key != kEmpty) insert(static_cast<uint32_t>(e.key >> 32), static_cast<uint32_t>(e.key), e.rank, e.id);
  }
}

// Asking for the current size is enough to double it: 16 gives 16 + 8 + 1 = 25, rounded up to 32.
void MergeTable::grow() { reserve(slots_.size()); }

// A pair that is already present gets the new rank and id, and the count stays the same.
void MergeTable::insert(uint32_t left, uint32_t right, uint32_t rank, uint32_t id) {
  if ((count_ + 1) * 3 > slots_.size() * 2) grow();
  uint64_t key = (uint64_t{left} << 32) | right;
  std::size_t i = hash(key) & mask_;
  while (slots_[i].key != kEmpty && slots_[i].key != key) i = (i + 1) & mask_;
  if (slots_[i].key == kEmpty) ++count_;
  slots_[i] = Entry{key, rank, id};
}

// Both parts and their joined text must already be in the vocabulary; otherwise nothing is
// inserted and the error names the token.
base::Result<void, std::string> BpeModel::add_merge(std::string_view left, std::string_view right,
                                                    uint32_t rank) {
  auto a = vocab.find(left);
  if (!a) return base::fail(fmt::format("merge token `{}` is not in the vocabulary", left));
  auto b = vocab.find(right);
  if (!b) return base::fail(fmt::format("merge token `{}` is not in the vocabulary", right));
  concat_.assign(left);
  std::string_view tail = right;
  // The prefix marks a piece inside a word and must not end up in the middle of the joined text:
  // with the prefix "##", "un" and "##able" give "unable".
  if (!continuing_subword_prefix.empty() && tail.starts_with(continuing_subword_prefix)) {
    tail.remove_prefix(continuing_subword_prefix.size());
  }
  concat_.append(tail);
  auto merged = vocab.find(concat_);
  if (!merged) return base::fail(fmt::format("merged token `{}` is not in the vocabulary", concat_));
  merges.insert(*a, *b, rank, *merged);
  return {};
}

// Must run again after vocabulary changes, since the ids are cached here. A missing unknown token
// is no error yet; tokenize reports it when a word first needs it.
base::Result<void, std::string> BpeModel::finish() {
  unk_id_.reset();
  if (unk_token) {
    unk_id_ = vocab.find(*unk_token);
  }
  // -1 marks a byte without a token of its own. The names looked up run from "<0x00>" to "<0xFF>".
  byte_ids_.assign(256, -1);
  for (int b = 0; b < 256; ++b) {
    if (auto id = vocab.find(fmt::format("<0x{:02X}>", b))) byte_ids_[b] = *id;
  }
  return {};
}

namespace {

// A node of a linked list kept in a vector: prev and next are indices, and -1 means none. A len of
// 0 marks a symbol that has been merged into its left neighbour.
struct Symbol {
  uint32_t id;
  int32_t prev;
  int32_t next;
  uint32_t len;
};

// A possible merge of the symbol at pos with the one after it; id is the token it would produce.
struct Candidate {
  uint32_t rank;
  uint32_t pos;
  uint32_t id;
  // std::push_heap builds a max-heap: the "largest" is the lowest rank, then the leftmost.
  bool operator<(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
};

// Takes the length from the lead byte: 0xC3 gives 2 and 0xE2 gives 3. A stray continuation byte or
// an invalid lead counts as one byte, so the scan always advances.
std::size_t utf8_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

base::Result<void, std::string> BpeModel::tokenize(std::string_view word, std::vector<uint32_t>& out) const {
  if (word.empty()) return {};
  // With ignore_merges, a word that is itself a token is returned whole; any other word still goes
  // through the merges.
  if (ignore_merges) {
    if (auto id = vocab.find(word)) {
      out.push_back(*id);
      return {};
    }
  }
  // Kept between calls to reuse their memory, one set per thread, so they must be cleared on
  // entry.
  thread_local std::vector<Symbol> symbols;
  thread_local std::vector<Candidate> heap;
  thread_local std::string piece;
  symbols.clear();
  heap.clear();

  auto add = [&](uint32_t id, std::size_t len) {
    int32_t idx = static_cast<int32_t>(symbols.size());
    symbols.push_back(Symbol{id, idx - 1, idx + 1, static_cast<uint32_t>(len)});
  };
  // A pending unknown token (id, byte length), flushed before the next known symbol.
  bool have_unk = false;
  uint32_t unk_id = 0;
  std::size_t unk_len = 0;
  for (std::size_t i = 0; i < word.size();) {
    // Cut to the bytes that remain, in case the word ends inside a character.
    std::size_t n = std::min(utf8_len(static_cast<unsigned char>(word[i])), word.size() - i);
    std::string_view ch = word.substr(i, n);
    bool first = i == 0;
    bool last = i + n == word.size();
    i += n;
    std::optional<uint32_t> id;
    if (continuing_subword_prefix.empty() && end_of_word_suffix.empty()) {
      id = vocab.find(ch);
    } else {
      // With the prefix "##" and the suffix "</w>", the word "ab" is looked up as "a" and
      // "##b</w>".
      piece.clear();
      if (!first) piece += continuing_subword_prefix;
      piece += ch;
      if (last) piece += end_of_word_suffix;
      id = vocab.find(piece);
    }
    if (id) {
      if (have_unk) {
        add(unk_id, unk_len);
        have_unk = false;
      }
      add(*id, n);
      continue;
    }
    if (byte_fallback) {
      // All bytes of the character need a token; if one is missing, the whole character is treated
      // as unknown.
      bool all = std::all_of(ch.begin(), ch.end(), [&](char c) { return byte_ids_[static_cast<unsigned char>(c)] >= 0; });
      if (all) {
        for (char c : ch) add(static_cast<uint32_t>(byte_ids_[static_cast<unsigned char>(c)]), 1);
        continue;
      }
    }
    if (unk_token) {
      if (!unk_id_) return base::fail(fmt::format("unknown token `{}` is not in the vocabulary", *unk_token));
      // With fuse_unk, three unknown characters in a row become one token; without it they give
      // three.
      if (have_unk && fuse_unk) {
        unk_len += n;
      } else {
        if (have_unk) add(unk_id, unk_len);
        have_unk = true;
        unk_id = *unk_id_;
        unk_len = n;
      }
    }
  }
  if (have_unk) add(unk_id, unk_len);
  if (symbols.empty()) return {};
  // add links each symbol to the one after it, so the last link has to be cut here.
  symbols.back().next = -1;

  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    if (const auto* m = merges.find(symbols[i].id, symbols[i + 1].id)) {
      heap.push_back(Candidate{m->rank, static_cast<uint32_t>(i), m->id});
    }
  }
  std::make_heap(heap.begin(), heap.end());
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    Candidate top = heap.back();
    heap.pop_back();
    Symbol& left = symbols[top.pos];
    // The symbol was merged away or is now the last one. With a+b ranked before b+c, "abc" merges
    // a and b first, and the candidate at b then finds a len of 0.
    if (left.len == 0 || left.next < 0) continue;
    Symbol& right = symbols[static_cast<std::size_t>(left.next)];
    const auto* m = merges.find(left.id, right.id);
    if (!m || m->id != top.id) continue;  // a stale candidate: one side has merged since
    // The left symbol takes over the merged token and keeps its index, so positions already in the
    // heap still point to the right place.
    left.id = top.id;
    left.len += right.len;
    right.len = 0;
    left.next = right.next;
    if (left.next >= 0) symbols[static_cast<std::size_t>(left.next)].prev = static_cast<int32_t>(top.pos);
    // The new token can form pairs with both neighbours, and only these two pairs need to be added
    // to the heap.
    if (left.prev >= 0) {
      const Symbol& p = symbols[static_cast<std::size_t>(left.prev)];
      if (const auto* pm = merges.find(p.id, left.id)) {
        heap.push_back(Candidate{pm->rank, static_cast<uint32_t>(left.prev), pm->id});
        std::push_heap(heap.begin(), heap.end());
      }
    }
    if (left.next >= 0) {
      const Symbol& nx = symbols[static_cast<std::size_t>(left.next)];
      if (const auto* nm = merges.find(left.id, nx.id)) {
        heap.push_back(Candidate{nm->rank, top.pos, nm->id});
        std::push_heap(heap.begin(), heap.end());
      }
    }
  }
  // Merges always keep the left symbol, so the order of the vector is still the order of the text.
  // out is first touched here on this route, so an error above leaves it unchanged.
  for (const Symbol& s : symbols) {
    if (s.len > 0) out.push_back(s.id);
  }
  return {};
}

}  // namespace velloran::embed
