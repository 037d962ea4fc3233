/*
 * Turns note metadata into the JSON of tool results in two forms that have to agree: note_json
 * builds a value, append_note_json writes the same members straight into text, so a key added,
 * moved or renamed in one must change in the other. Both pass their times through ms_to_rfc3339.
 * In the other direction parse_date_filter tries an RFC 3339 date-time, then a calendar date; both
 * parsers walk a Scanner from left to right and accept a text only when it is used up. Calendar
 * dates also depend on the process's time zone, which decides local midnight.
 */
#include "mcp/note_json.h"

#include <cmath>
#include <ctime>

#include "base/json.h"
#include "base/time.h"
#include "base/unicode.h"

namespace velloran::mcp {

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` has to be 1 to 12, as it indexes the table without a check; both parsers test the month
// earlier in the same condition, so the short circuit protects this call.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// A cursor over ASCII digits and separators.
struct Scanner {
  std::string_view s;
  std::size_t pos = 0;

  bool done() const { return pos == s.size(); }
  // Moves on only when the character matches, so callers can chain alternatives such as 'T', 't'
  // and ' ' with || and lose nothing on a miss.
  bool take(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Exactly `n` digits.
  std::optional<unsigned> digits(std::size_t n) {
    // A failed read leaves `pos` where it was; it moves only after all `n` characters have proved
    // to be digits.
    if (pos + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos += n;
    return v;
  }
  // Between `min` and `max` digits, as many as there are.
  std::optional<std::int64_t> digits_between(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    std::int64_t v = 0;
    // Digits beyond `max` stay unread and make the caller's next step fail: with at most 2 digits,
    // "123-" yields 12 and the following take('-') then meets the '3'.
    while (pos + n < s.size() && n < max && s[pos + n] >= '0' && s[pos + n] <= '9') {
      v = v * 10 + (s[pos + n] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    pos += n;
    return v;
  }
};

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  Scanner sc{text};
  auto y = sc.digits(4);
  if (!y || !sc.take('-')) return std::nullopt;
  auto mo = sc.digits(2);
  if (!mo || !sc.take('-')) return std::nullopt;
  auto d = sc.digits(2);
  if (!d) return std::nullopt;
  if (!(sc.take('T') || sc.take('t') || sc.take(' '))) return std::nullopt;
  auto h = sc.digits(2);
  if (!h || !sc.take(':')) return std::nullopt;
  auto mi = sc.digits(2);
  if (!mi || !sc.take(':')) return std::nullopt;
  auto se = sc.digits(2);
  if (!se) return std::nullopt;
  std::int64_t ms = 0;
  if (sc.take('.')) {
    std::size_t n = 0;
    while (!sc.done() && sc.s[sc.pos] >= '0' && sc.s[sc.pos] <= '9') {
      // Only the first three digits count, the rest are read and dropped: ".9999" gives 999.
      // Shorter fractions are padded below, so ".5" becomes 5, then 50, then 500.
      if (n < 3) ms = ms * 10 + (sc.s[sc.pos] - '0');
      ++n;
      ++sc.pos;
    }
    if (n == 0) return std::nullopt;
    for (; n < 3; ++n) ms *= 10;
  }
  std::int64_t offset_s = 0;
  // The zone is required: a date-time without 'Z' or a numeric offset is refused rather than read
  // as local time.
  if (!(sc.take('Z') || sc.take('z'))) {
    int sign = 0;
    if (sc.take('+')) {
      sign = 1;
    } else if (sc.take('-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    auto oh = sc.digits(2);
    if (!oh || !sc.take(':')) return std::nullopt;
    auto om = sc.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC, hence subtracted below: 09:00:00+09:00 has
    // an offset of 32400 seconds and comes out as 00:00:00 UTC.
    offset_s = sign * (static_cast<std::int64_t>(*oh) * 3600 + *om * 60);
  }
  if (!sc.done()) return std::nullopt;
  // Ranges are tested only after the whole text has the right shape. The month comes before
  // days_in_month, which relies on it.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo)) return std::nullopt;
  if (*h > 23 || *mi > 59 || *se > 60) return std::nullopt;  // 60: a leap second
  // Second 60 simply carries over: 23:59:60 gives the same instant as 00:00:00 of the next day.
  const std::int64_t secs = base::days_from_civil(*y, static_cast<int>(*mo), static_cast<int>(*d)) * 86400 + *h * 3600 + *mi * 60 + *se - offset_s;
  return secs * 1000 + ms;
}

// Local midnight of a calendar date; the earlier instant when it occurs twice.
std::optional<std::int64_t> local_midnight(std::int64_t y, unsigned m, unsigned d) {
  std::optional<std::int64_t> best;
  // Midnight is tried both as standard and as summer time. On an ordinary day one reading survives
  // the round trip below, on a day when midnight occurs twice both do, and when it was skipped
  // neither does.
  for (int isdst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m - 1);
    tm.tm_mday = static_cast<int>(d);
    tm.tm_isdst = isdst;
    const std::time_t t = std::mktime(&tm);
    // -1 is mktime's error value but also a real instant, the last second of 1969 in UTC. For
    // dates in 1969 it is therefore let through, and the round trip decides.
    if (t == static_cast<std::time_t>(-1) && tm.tm_year != 69) continue;
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    // mktime normalises a time that does not exist; only an exact round trip is midnight.
    if (back.tm_year != y - 1900 || back.tm_mon != static_cast<int>(m - 1) || back.tm_mday != static_cast<int>(d) ||
        back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0) {
      continue;
    }
    const std::int64_t ms = static_cast<std::int64_t>(t) * 1000;
    if (!best || ms < *best) best = ms;
  }
  return best;
}

std::optional<std::int64_t> parse_calendar_date(std::string_view text) {
  Scanner sc{text};
  // Nine digits at most keep the year within an int when local_midnight fills tm_year. Month and
  // day may have a single digit, so "2024-5-1" is accepted.
  auto y = sc.digits_between(4, 9);
  if (!y || !sc.take('-')) return std::nullopt;
  auto mo = sc.digits_between(1, 2);
  if (!mo || !sc.take('-')) return std::nullopt;
  auto d = sc.digits_between(1, 2);
  if (!d || !sc.done()) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, static_cast<unsigned>(*mo))) return std::nullopt;
  return local_midnight(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
}

}  // namespace

// Order and duplicates are kept as given; append_note_json writes its tags in the same way.
Json tags_json(const std::vector<std::string>& tags) {
  Json a = Json::array();
  for (const auto& t : tags) a.push_back(t);
  return a;
}

namespace {

void append_int(std::string& out, std::int64_t v) { out += std::to_string(v); }

}  // namespace

// Keys are written by hand in the order in which note_json sets them. Every text goes through
// append_json_string, which adds the quotes and escapes; numbers and the flag are written bare.
void append_note_json(std::string& out, const NoteMeta& note, std::string_view snippet) {
  out += "{\"path\":";
  append_json_string(out, note.path);
  out += ",\"title\":";
  append_json_string(out, note.title);
  out += ",\"excerpt\":";
  append_json_string(out, note.excerpt);
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < note.tags.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, note.tags[i]);
  }
  out += "],\"created_at\":";
  append_json_string(out, ms_to_rfc3339(note.created_at));
  out += ",\"updated_at\":";
  append_json_string(out, ms_to_rfc3339(note.updated_at));
  out += ",\"word_count\":";
  append_int(out, note.word_count);
  out += ",\"backlink_count\":";
  append_int(out, note.backlink_count);
  out += note.starred ? ",\"starred\":true" : ",\"starred\":false";
  // An empty snippet means no member at all, the same rule as in note_json.
  if (!snippet.empty()) {
    out += ",\"snippet\":";
    append_json_string(out, snippet);
  }
  out += '}';
}

Json note_json(const NoteMeta& note, std::optional<std::string_view> snippet, std::optional<float> similarity) {
  Json o = Json::object();
  o["path"] = note.path;
  o["title"] = note.title;
  o["excerpt"] = note.excerpt;
  o["tags"] = tags_json(note.tags);
  o["created_at"] = ms_to_rfc3339(note.created_at);
  o["updated_at"] = ms_to_rfc3339(note.updated_at);
  o["word_count"] = note.word_count;
  o["backlink_count"] = note.backlink_count;
  o["starred"] = note.starred;
  if (snippet && !snippet->empty()) o["snippet"] = *snippet;
  if (similarity) {
    // Rounds halves away from zero: 0.8125 becomes 812.5, then 813, then 0.813. The finite test
    // comes after the arithmetic, so a product that overflows also ends up as null.
    const float r = std::round(*similarity * 1000.0f) / 1000.0f;
    if (std::isfinite(r)) {
      o["similarity"] = base::json_f32(r);
    } else {
      o["similarity"] = nullptr;
    }
  }
  return o;
}

std::string ms_to_rfc3339(std::int64_t ms) {
  // Years -262143 to 262142; checked on the milliseconds, before any calendar arithmetic can
  // overflow on values near the ends of the 64-bit range.
  static const std::int64_t kFirst = base::days_from_civil(-262143, 1, 1) * 86'400'000;
  // The last millisecond of year 262142, one before the next year begins. Both bounds are worked
  // out once, on the first call.
  static const std::int64_t kLast = base::days_from_civil(262143, 1, 1) * 86'400'000 - 1;
  if (ms < kFirst || ms > kLast) return {};
  return base::ms_to_rfc3339(ms);
}

std::string sql_placeholders(std::size_t n) {
  std::string s;
  // Enough for n question marks and n - 1 commas, so the text does not grow in steps.
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += '?';
  }
  return s;
}

std::string note_name_from_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Without a slash the whole path is the name; a path ending in a slash gives an empty one.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Case matters and only one suffix goes: "N.MD" stays as it is, "x.md.md" becomes "x.md".
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

std::optional<std::int64_t> parse_date_filter(std::string_view text) {
  const std::string_view t = base::trim(text);
  // The two forms cannot both match: a date-time has text after the day, where the calendar parser
  // demands the end.
  if (auto v = parse_rfc3339(t)) return v;
  return parse_calendar_date(t);
}

}  // namespace velloran::mcp
