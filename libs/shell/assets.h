// The shell's view of the compiled-in web front end: the program's asset table implements this
// interface and the shell serves the application's pages from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloran::shell {

// One content-security-policy hash source ("'sha256-…'") for a script or a style sheet.
struct CspHashSource {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view source;
};

class Assets {
 public:
  virtual ~Assets() = default;

  // Called once when the application is built.
  virtual void setup() {}
  // The uncompressed bytes of the asset under `key` ("/index.html"), or nothing.
  virtual std::optional<std::string> get_asset(std::string_view key) const = 0;
  // Every entry in table order: key and stored (compressed) bytes, borrowed from the program.
  virtual std::vector<std::pair<std::string_view, std::string_view>> iterate_assets() const = 0;
  // The hash sources that apply to a page: the global ones, then the page's own.
  virtual std::vector<CspHashSource> page_csp_hashes(std::string_view page_key) const = 0;
};

}  // namespace velloran::shell
