/*
 * Turns two texts into a unified diff. Both are cut into lines, dtl finds the edit script, and the
 * script is regrouped so that removals come before additions; unified_diff then walks it once,
 * cutting hunks and numbering them. The script points into the two line vectors, so these must
 * stay alive and unchanged until the output is written.
 */
#include "mcp/unified_diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <dtl.hpp>

namespace velloran::mcp {

namespace {

enum class Op { Same, Del, Add };

struct Edit {
  Op op;
  // Borrowed from the old lines for Same and Del, from the new ones for Add.
  const std::string* line;
};

constexpr std::size_t kContext = 3;

// The shortest edit script, with every run of changes written as its removals, then its
// additions.
std::vector<Edit> edit_script(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  dtl::Diff<std::string, std::vector<std::string>> d(a, b);
  d.compose();
  std::vector<Edit> out;
  std::vector<Edit> adds;
  std::size_t ia = 0;
  std::size_t ib = 0;
  // Additions wait in adds until the run of changes ends, so a script of +B, -b comes out as -b,
  // +B.
  const auto flush = [&] {
    out.insert(out.end(), adds.begin(), adds.end());
    adds.clear();
  };
  // The script's elements are copies; point at the callers' lines, which outlive the result.
  for (const auto& [elem, info] : d.getSes().getSequence()) {
    (void)elem;
    switch (info.type) {
      case dtl::SES_COMMON:
        flush();
        // A common line uses up one line on each side, so both indexes advance.
        out.push_back({Op::Same, &a[ia++]});
        ++ib;
        break;
      case dtl::SES_DELETE:
        out.push_back({Op::Del, &a[ia++]});
        break;
      case dtl::SES_ADD:
        adds.push_back({Op::Add, &b[ib++]});
        break;
    }
  }
  // A run of changes at the very end has no common line after it to release its additions.
  flush();
  return out;
}

// An empty range names the line before it: first 1 with count 0 gives "0,0". As first is at least
// 1, the subtraction cannot wrap.
std::string range_text(std::size_t first, std::size_t count) {
  if (count == 1) return fmt::format("{}", first);
  return fmt::format("{},{}", count == 0 ? first - 1 : first, count);
}

void append_line(std::string& out, char mark, const std::string& line) {
  out += mark;
  out += line;
  if (line.empty() || (line.back() != '\n' && line.back() != '\r')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::vector<std::string> split_diff_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The CR of a CR LF pair does not cut, so "a\r\nb" gives "a\r\n" and "b".
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      lines.emplace_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label) {
  const auto a = split_diff_lines(old_text);
  const auto b = split_diff_lines(new_text);
  const std::vector<Edit> script = edit_script(a, b);

  std::string out;
  std::size_t i = 0;
  // Line numbers (from 1) of the next old and new line at script position i.
  std::vector<std::size_t> old_no(script.size() + 1);
  std::vector<std::size_t> new_no(script.size() + 1);
  old_no[0] = new_no[0] = 1;
  // For the script a, -b, +B, c the old numbers run 1, 2, 3, 3, 4 and the new ones 1, 2, 2, 3, 4.
  // The extra last slot lets a hunk's counts be plain differences.
  for (std::size_t k = 0; k < script.size(); ++k) {
    old_no[k + 1] = old_no[k] + (script[k].op != Op::Add ? 1 : 0);
    new_no[k + 1] = new_no[k] + (script[k].op != Op::Del ? 1 : 0);
  }
  while (i < script.size()) {
    while (i < script.size() && script[i].op == Op::Same) ++i;
    if (i == script.size()) break;
    // A hunk: from up to 3 lines before this change to 3 lines after the last change that is
    // at most 6 unchanged lines from the one before it.
    const std::size_t begin = i >= kContext ? i - kContext : 0;
    std::size_t last = i;
    std::size_t k = i;
    while (k < script.size()) {
      if (script[k].op != Op::Same) {
        last = k;
        ++k;
        continue;
      }
      std::size_t run = k;
      while (run < script.size() && script[run].op == Op::Same) ++run;
      // Six unchanged lines still join two changes, since their contexts of three would touch.
      if (run == script.size() || run - k > 2 * kContext) break;
      k = run;
    }
    const std::size_t end = std::min(script.size(), last + 1 + kContext);
    const std::size_t old_count = old_no[end] - old_no[begin];
    const std::size_t new_count = new_no[end] - new_no[begin];
    // Written with the first hunk only, so equal texts give no header.
    if (out.empty()) out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);
    out += fmt::format("@@ -{} +{} @@\n", range_text(old_no[begin], old_count), range_text(new_no[begin], new_count));
    for (std::size_t j = begin; j < end; ++j) {
      const char mark = script[j].op == Op::Same ? ' ' : script[j].op == Op::Del ? '-' : '+';
      append_line(out, mark, *script[j].line);
    }
    // The next change lies at last + 8 or later, so its context cannot reach back into this hunk.
    i = end;
  }
  return out;
}

}  // namespace velloran::mcp
