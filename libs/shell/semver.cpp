/*
 * Parses version text into its numbers and its pre-release and build strings, and orders two
 * parsed versions. Parsing peels the text from the right, build first and pre-release next, until
 * only the three numbers remain. Ordering compares the numbers, then the pre-release part, and
 * never looks at the build, so versions that differ only there are equal.
 */
#include <charconv>
#include <compare>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "shell/context.h"

namespace velloran::shell {

// "MAJOR.MINOR.PATCH" with an optional "-pre" and "+build".
base::Result<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Cut before the pre-release, so that "1.0.0-rc.1+b" gives "rc.1" and not "rc.1+b".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    const std::string_view part = i < 2 ? core.substr(0, dot) : core;
    if (i < 2 && dot == std::string_view::npos) return base::fail(fmt::format("unexpected end of input in `{}`", text));
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // Refuses an empty part, a number too large for 64 bits, trailing characters and a leading
    // zero; "0" alone is fine.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0')) {
      return base::fail(fmt::format("invalid version number in `{}`", text));
    }
    if (i < 2) core.remove_prefix(dot + 1);
  }
  if ((text.find('-') != std::string_view::npos && v.pre.empty()) ||
      (text.find('+') != std::string_view::npos && v.build.empty())) {
    return base::fail(fmt::format("empty identifier in `{}`", text));
  }
  return v;
}

namespace {

// Pre-release identifiers compare one by one: numbers by value and below words, words by bytes;
// a shorter list that is a prefix of a longer one comes first.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  const auto split = [](std::string_view s) {
    std::vector<std::string_view> parts;
    while (true) {
      const auto dot = s.find('.');
      parts.push_back(s.substr(0, dot));
      if (dot == std::string_view::npos) return parts;
      s.remove_prefix(dot + 1);
    }
  };
  const auto numeric = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const auto pa = split(a);
  const auto pb = split(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const bool na = numeric(pa[i]);
    const bool nb = numeric(pb[i]);
    if (na && nb) {
      // With no leading zeros, the longer number is the larger and equal lengths compare by
      // digits, so "2" is below "11" and no length can overflow.
      if (pa[i].size() != pb[i].size()) return pa[i].size() <=> pb[i].size();
      if (const auto c = pa[i].compare(pb[i]); c != 0) return c <=> 0;
    } else if (na != nb) {
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = pa[i].compare(pb[i]); c != 0) {
      return c <=> 0;
    }
  }
  // All shared identifiers are equal here, so "alpha" comes before "alpha.1".
  return pa.size() <=> pb.size();
}

}  // namespace

std::strong_ordering semver_order(const SemVer& a, const SemVer& b) {
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // false orders before true, so the version that has a pre-release is the lower one: "0.1.0-rc.1"
  // is below "0.1.0".
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  return compare_pre(a.pre, b.pre);
}

}  // namespace velloran::shell
