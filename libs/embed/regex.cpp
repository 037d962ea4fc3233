/*
 * Compiles patterns with Oniguruma and lists their matches as byte ranges. Both factories end in
 * compile(), which sets the library up on first use, and find_all() then only reads the compiled
 * pattern. Library error codes become readable text on the way out.
 */
#include "embed/regex.h"

#include <oniguruma.h>

#include <mutex>

#include "base/unicode.h"

namespace velloran::embed {

namespace {

void init_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

std::string onig_message(int code, OnigErrorInfo* info) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  // The info argument is variadic and carries details of a compile error; search errors have none,
  // so it is left out for them.
  int n = info ? onig_error_code_to_str(buf, code, info) : onig_error_code_to_str(buf, code);
  return std::string(reinterpret_cast<const char*>(buf), n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

struct Regex::Impl {
  regex_t* reg = nullptr;
  ~Impl() {
    if (reg) onig_free(reg);
  }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

base::Result<Regex, std::string> Regex::compile(std::string_view pattern) {
  init_oniguruma();
  auto impl = std::make_unique<Impl>();
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&impl->reg, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_RUBY, &info);
  if (rc != ONIG_NORMAL) {
    // Leaves nothing for ~Impl to free after a failed compile.
    impl->reg = nullptr;
    return base::fail("invalid pattern `" + std::string(pattern) + "`: " + onig_message(rc, &info));
  }
  return Regex(std::move(impl));
}

base::Result<Regex, std::string> Regex::literal(std::string_view literal) {
  std::string escaped;
  // Puts a backslash before each character that has a meaning in a pattern, so "a.b" becomes
  // "a\.b". Control characters get their named escape, and the continue skips the raw append
  // below.
  for (char c : literal) {
    if (std::string_view("\\^$.|?*+()[]{}-#&~ \t\n\r\f\v").find(c) != std::string_view::npos) {
      switch (c) {
        case '\t': escaped += "\\t"; continue;
        case '\n': escaped += "\\n"; continue;
        case '\r': escaped += "\\r"; continue;
        case '\f': escaped += "\\f"; continue;
        case '\v': escaped += "\\v"; continue;
        default: escaped += '\\';
      }
    }
    escaped += c;
  }
  return compile(escaped);
}

base::Result<std::vector<std::pair<std::size_t, std::size_t>>, std::string> Regex::find_all(
    std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  OnigRegion* region = onig_region_new();
  const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = str + text.size();
  std::size_t from = 0;
  bool have_last = false;
  std::size_t last_end = 0;
  std::string error;
  // Using <= allows one more search at the very end, where an empty match is still possible.
  while (from <= text.size()) {
    // The search starts at from but is given the whole text, so a lookbehind can see what comes
    // before.
    int r = onig_search(impl_->reg, str, end, str + from, end, region, ONIG_OPTION_NONE);
    if (r == ONIG_MISMATCH) break;
    if (r < 0) {
      error = onig_message(r, nullptr);
      break;
    }
    auto s = static_cast<std::size_t>(region->beg[0]);
    auto e = static_cast<std::size_t>(region->end[0]);
    // For `a*` on "ba" this gives (0,0) and (1,2): the repeated empty match at 0 is stepped over,
    // and the one at 2 ends the loop.
    if (s == e && have_last && last_end == e) {
      // An empty match where the previous one ended: step over one character.
      if (from >= text.size()) break;
      from += base::decode_utf8(text, from).length;
      continue;
    }
    out.emplace_back(s, e);
    from = e;
    have_last = true;
    last_end = e;
  }
  // The 1 frees the region itself along with its arrays. It runs before the error check so that
  // both exits release it.
  onig_region_free(region, 1);
  if (!error.empty()) return base::fail(std::move(error));
  return out;
}

}  // namespace velloran::embed
