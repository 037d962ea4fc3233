// Oniguruma regular expressions as the tokenizer's patterns use them: compiled once, searched
// from many threads, matches listed the way a pattern split needs them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velloran::embed {

class Regex {
 public:
  // Compiles `pattern` (Ruby syntax, UTF-8); the error names the pattern and Oniguruma's reason.
  static base::Result<Regex, std::string> compile(std::string_view pattern);
  // A pattern that matches `literal` exactly.
  static base::Result<Regex, std::string> literal(std::string_view literal);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // Every match as byte offsets [start, end), left to right. An empty match right after the
  // previous match is skipped (the search moves on by one character), so the list is finite.
  base::Result<std::vector<std::pair<std::size_t, std::size_t>>, std::string> find_all(
      std::string_view text) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velloran::embed
