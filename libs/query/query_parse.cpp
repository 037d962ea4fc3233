// Parsing of query lines: tokens, the comparison and key:value forms, dates, and the split of
// free text from the structured part.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <fmt/format.h>

#include "base/unicode.h"
#include "query/query.h"

namespace velloran::query {
namespace {

// Splits on White_Space outside double quotes. A quote toggles quoting and starts a token
// even when nothing follows it, so `""` is one empty token and an unclosed quote runs to the
// end of the line.
std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::string buffer;
  bool inside_quotes = false;
  bool token_started = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const base::Decoded d = base::decode_utf8(text, pos);
    const std::string_view bytes = text.substr(pos, d.length);
    pos += d.length;
    if (d.code_point == U'"') {
      inside_quotes = !inside_quotes;
      token_started = true;
    } else if (!inside_quotes && base::is_white_space(d.code_point)) {
      if (token_started) tokens.push_back(std::move(buffer));
      buffer.clear();
      token_started = false;
    } else {
      buffer.append(bytes);
      token_started = true;
    }
  }
  if (token_started) tokens.push_back(std::move(buffer));
  return tokens;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal integer with at most one leading sign and at least one digit, nothing else.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value is reachable.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > max_positive + 1) return std::nullopt;
    return magnitude == max_positive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_positive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// A decimal integer with an optional leading "+" and at least one digit, nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : lengths[m - 1];
}

// Reads one dash-separated field of `min`..`max` digits starting at `pos`.
std::optional<unsigned> date_field(std::string_view s, std::size_t& pos, std::size_t min,
                                   std::size_t max) {
  std::size_t n = 0;
  unsigned value = 0;
  while (pos + n < s.size() && n < max && s[pos + n] >= '0' && s[pos + n] <= '9') {
    value = value * 10 + static_cast<unsigned>(s[pos + n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  pos += n;
  return value;
}

std::optional<std::int64_t> read_date(std::string_view s) {
  std::size_t pos = 0;
  const auto year = date_field(s, pos, 4, 4);
  if (!year || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  const auto month = date_field(s, pos, 1, 2);
  if (!month || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  const auto day = date_field(s, pos, 1, 2);
  if (!day || pos != s.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  return days_from_civil(*year, *month, *day) * 86'400'000;
}

struct Comparison {
  FilterKind kind;
  CompareOp op;
  std::string_view value;  // the rest of the token as written, trimmed
};

// Recognises `created>=2024-01-01`, `words<10` and the like. The keyword and operator are
// looked up case-insensitively; the value is cut from the token as written.
std::optional<Comparison> read_comparison(std::string_view token) {
  static constexpr std::pair<std::string_view, FilterKind> keywords[] = {
      {"created", FilterKind::Created},
      {"updated", FilterKind::Updated},
      {"words", FilterKind::Words},
      {"links", FilterKind::Links},
  };
  // Two-character operators first, so that ">=" is not read as ">" with the value "=...".
  static constexpr std::pair<std::string_view, CompareOp> operators[] = {
      {">=", CompareOp::Ge},
      {"<=", CompareOp::Le},
      {">", CompareOp::Gt},
      {"<", CompareOp::Lt},
  };
  const std::string lower = base::to_lower(token);
  const std::string_view rest = lower;
  const auto keyword = std::find_if(std::begin(keywords), std::end(keywords),
                                    [&](const auto& k) { return rest.starts_with(k.first); });
  if (keyword == std::end(keywords)) return std::nullopt;
  const std::string_view after_keyword = rest.substr(keyword->first.size());
  const auto op = std::find_if(std::begin(operators), std::end(operators),
                               [&](const auto& o) { return after_keyword.starts_with(o.first); });
  if (op == std::end(operators)) return std::nullopt;
  // Lower-casing may change byte lengths (KELVIN SIGN becomes "k"), so find where the
  // keyword and operator end in the token as written by lower-casing it character by
  // character until as many bytes have been produced.
  const std::size_t wanted = keyword->first.size() + op->first.size();
  std::size_t produced = 0;
  std::size_t pos = 0;
  while (pos < token.size() && produced < wanted) {
    const std::size_t len = base::decode_utf8(token, pos).length;
    produced += base::to_lower(token.substr(pos, len)).size();
    pos += len;
  }
  return Comparison{keyword->second, op->second, base::trim(token.substr(pos))};
}

base::Result<Filter, std::string> comparison_filter(const Comparison& c) {
  if (c.kind == FilterKind::Created || c.kind == FilterKind::Updated) {
    auto ms = parse_query_date(c.value);
    if (!ms) return base::fail(std::move(ms.error()));
    return Filter::compare(c.kind, c.op, *ms);
  }
  const auto n = parse_signed(c.value);
  if (!n) {
    if (c.kind == FilterKind::Words) return base::fail(fmt::format("words の値は数値: '{}'", c.value));
    return base::fail(fmt::format("links の値は数値: '{}'", c.value));
  }
  return Filter::compare(c.kind, c.op, *n);
}

// Applies one token to the query being built.
base::Result<void, std::string> read_token(const std::string& token, Query& query) {
  if (const auto c = read_comparison(token)) {
    auto filter = comparison_filter(*c);
    if (!filter) return base::fail(std::move(filter.error()));
    query.filters.push_back(std::move(*filter));
    return {};
  }
  const std::size_t colon = token.find(':');
  if (colon == std::string::npos) {
    query.filters.push_back(Filter::with_text(FilterKind::Text, token));
    return {};
  }
  const std::string key = base::to_lower(std::string_view(token).substr(0, colon));
  const std::string_view value = base::trim(std::string_view(token).substr(colon + 1));
  if (key == "tag") {
    std::string_view tag = value;
    while (tag.starts_with('#')) tag.remove_prefix(1);
    query.filters.push_back(Filter::with_text(FilterKind::Tag, std::string(tag)));
  } else if (key == "folder") {
    query.filters.push_back(Filter::with_text(FilterKind::Folder, std::string(value)));
  } else if (key == "path") {
    query.filters.push_back(Filter::with_text(FilterKind::Path, std::string(value)));
  } else if (key == "title") {
    query.filters.push_back(Filter::with_text(FilterKind::Title, std::string(value)));
  } else if (key == "sort") {
    std::string_view word = value;
    const bool descending = word.starts_with('-');
    if (descending) word.remove_prefix(1);
    const std::string lower = base::to_lower(word);
    static constexpr std::pair<std::string_view, SortKey> keys[] = {
        {"created", SortKey::Created}, {"updated", SortKey::Updated}, {"title", SortKey::Title},
        {"words", SortKey::Words},     {"links", SortKey::Links},
    };
    const auto found = std::find_if(std::begin(keys), std::end(keys),
                                    [&](const auto& k) { return lower == k.first; });
    if (found == std::end(keys)) {
      return base::fail(
          fmt::format("sort は created/updated/title/words/links のいずれか: '{}'", lower));
    }
    query.sort = Sort{found->second, descending};
  } else if (key == "limit") {
    const auto limit = parse_unsigned(value);
    if (!limit) return base::fail(fmt::format("limit は数値: '{}'", value));
    query.limit = *limit;
  } else {
    query.filters.push_back(Filter::with_text(FilterKind::Text, token));
  }
  return {};
}

}  // namespace

base::Result<std::int64_t, std::string> parse_query_date(std::string_view text) {
  if (const auto ms = read_date(base::trim(text))) return *ms;
  return base::fail(fmt::format("日付は YYYY-MM-DD 形式: '{}'", text));
}

base::Result<Query, std::string> parse_query(std::string_view text) {
  Query query;
  for (const std::string& token : tokenize(text)) {
    auto read = read_token(token, query);
    if (!read) return base::fail(std::move(read.error()));
  }
  return query;
}

std::pair<std::string, Query> split_query(Query query) {
  std::string free_text;
  bool first = true;
  std::vector<Filter> rest;
  for (Filter& f : query.filters) {
    if (f.kind == FilterKind::Text) {
      if (!first) free_text += ' ';
      free_text += f.text;
      first = false;
    } else {
      rest.push_back(std::move(f));
    }
  }
  query.filters = std::move(rest);
  return {std::move(free_text), std::move(query)};
}

}  // namespace velloran::query
