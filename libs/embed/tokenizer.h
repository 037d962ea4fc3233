// A reader and encoder of tokenizer.json files: added tokens, normalizers, pre-tokenizers, the
// BPE model, the post-processor, truncation and padding, all taken from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velloran::embed {

struct Encoding {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> attention_mask;
};

enum class Direction { Right, Left };

struct Truncation {
  std::size_t max_length = 512;
  std::size_t stride = 0;
  Direction direction = Direction::Right;  // Right drops tokens from the end
};

struct Padding {
  std::optional<std::size_t> fixed;  // nullopt: pad a batch to its longest encoding
  Direction direction = Direction::Right;
  std::size_t pad_to_multiple_of = 0;
  uint32_t pad_id = 0;
};

class Tokenizer {
 public:
  // Reads and parses a tokenizer.json file. Errors carry the cause only (the caller adds the path).
  static base::Result<Tokenizer, std::string> from_file(const std::filesystem::path& path);
  static base::Result<Tokenizer, std::string> from_json(std::string_view json);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Truncation counts the special tokens of the post-processor against max_length.
  void set_truncation(std::optional<Truncation> truncation);
  const std::optional<Truncation>& truncation() const;
  const std::optional<Padding>& padding() const;

  // Fails for text that is not valid UTF-8.
  base::Result<Encoding, std::string> encode(std::string_view text, bool add_special_tokens) const;
  // Encodes every text, then pads the batch as the file's padding says. Results keep input order.
  base::Result<std::vector<Encoding>, std::string> encode_batch(const std::vector<std::string>& texts,
                                                                bool add_special_tokens) const;

  std::optional<uint32_t> token_to_id(std::string_view token) const;
  std::size_t vocab_size() const;
  std::size_t merge_count() const;
  std::size_t added_token_count() const;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velloran::embed
