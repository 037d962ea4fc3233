/*
 * Locates a delimited block at the start of a text, reads it through libyaml into ordered JSON,
 * and picks typed fields out of the result. Both public split functions go through read_split,
 * which returns the fields and the offset where the body begins, so each caller decides how to
 * produce the body. YamlReader builds collections on an explicit stack from parser events, and
 * scalars get their type before they are placed there. The end of the block is found before its
 * YAML is read, so unreadable YAML is still cut off, while a missing closing line leaves
 * everything in the body.
 */
#include "core/frontmatter.h"

#include <yaml.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"

namespace velloran::core {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// ---------------------------------------------------------------------------------------------
// YAML: one document read through libyaml's event stream into JSON. Plain scalars resolve as
// in the YAML 1.2 core schema; everything else (dates included) stays text.

// Nesting beyond this is refused rather than risk deep recursion in later JSON handling.
constexpr std::size_t kMaxDepth = 128;
// Aliases copy anchored values; cap what they copy (about a byte per unit of weight) so that a
// few bytes of aliases cannot expand into gigabytes.
constexpr std::size_t kMaxAliasWeight = 4u << 20;
// Flat charge per node, so that aliases to tiny values still count toward the cap: [x, x] weighs
// 32 + 33 + 33 = 98.
constexpr std::size_t kNodeWeight = 32;

// A resolved value. Two keys are the same key when they resolve to the same type and value
// (1 and 0x1 are the same key, 1 and "1" are not); `special` tells apart the floats that JSON
// turns into null.
struct Node {
  json value;
  // Views a string literal supplied by float_node, so copies of a Node kept in the anchor table do
  // not dangle.
  std::string_view special;
  std::size_t weight = kNodeWeight;  // for the alias cap
  // Cleared when a mapping inside has a key that JSON cannot express. The flag spreads to every
  // enclosing collection, and at the root it turns the whole document into null.
  bool convertible = true;
};

Node scalar_node(json value, std::string_view special = {}) {
  // Measured before the move below, because a moved-from string no longer has a dependable size.
  const std::size_t weight = kNodeWeight + (value.is_string() ? value.get_ref<const std::string&>().size() : 0);
  return {std::move(value), special, weight};
}

// Puts a type letter before the dumped value: 1 and 0x1 both give i1, while the text "1" gives
// s"1" with its quotes. Signed and unsigned integers share one letter because the split between
// them is only a matter of storage.
std::string key_identity(const Node& node) {
  if (!node.special.empty()) return std::string(node.special);
  char type = 'c';
  switch (node.value.type()) {
    case json::value_t::null: type = 'n'; break;
    case json::value_t::boolean: type = 'b'; break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: type = 'i'; break;
    case json::value_t::number_float: type = 'f'; break;
    case json::value_t::string: type = 's'; break;
    default: break;
  }
  // The replace handler keeps dump from throwing, which its default does for strings that are not
  // valid UTF-8.
  return type + node.value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  // An empty view gives false, which stops a lone "+" or "-" from passing as an integer in
  // resolve_plain.
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Integers keep their value when it fits 64 bits (signed, else unsigned); larger ones become
// floats, the nearest JSON can hold.
std::optional<json> integer_value(std::string_view digits, bool negative, unsigned base) {
  std::uint64_t v = 0;
  for (char c : digits) {
    // Setting bit 0x20 lowers an ASCII letter, so F and f both give 15. The caller must have
    // checked the digits against the base already.
    const unsigned d = is_dec(c) ? static_cast<unsigned>(c - '0')
                                 : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. In base 10,
    // 1844674407370955161 can still take a 5, which gives the 64-bit maximum, but not a 6.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) return std::nullopt;
    v = v * base + d;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (v <= kMax) return json(-static_cast<std::int64_t>(v));
    // The magnitude 2^63 does not fit a positive int64_t, so this one value cannot be made by
    // negation as above.
    if (v == kMax + 1) return json(std::numeric_limits<std::int64_t>::min());
    return std::nullopt;
  }
  // Unsigned storage is used only from 9223372036854775808 upward; frontmatter_timestamp depends
  // on being able to recognise such values.
  if (v <= kMax) return json(static_cast<std::int64_t>(v));
  return json(v);
}

double c_strtod(const std::string& s) {
  // The C locale, whatever the process locale says about decimal points.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // No end pointer is taken, so trailing text would be dropped silently; callers check the syntax
  // first. A number too large for a double, such as 1e999, comes back as infinity, and float_node
  // then makes it null.
  return strtod_l(s.c_str(), nullptr, c_locale);
}

// Guards c_strtod, which on its own would also take hexadecimal floats and words such as "inf".
// "1.", ".5" and "1e3" pass; ".", "1e" and "1.5x" do not. Plain integers pass too, so
// resolve_plain has to try integers first.
bool is_float_syntax(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::size_t i = 0;
  // Moves i past a run of digits and returns its length; zero means that a required digit is
  // missing.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_dec(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The count is ignored on purpose: after leading digits the fraction may be empty, as in
      // "1.".
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Infinities and NaN become null in JSON, so each carries a marker that keeps it distinct as a
// mapping key. Without it, .inf and ~ in one mapping would count as a repeated key.
Node float_node(double d) {
  if (std::isnan(d)) return scalar_node(json(nullptr), "f:nan");
  if (std::isinf(d)) return scalar_node(json(nullptr), d > 0 ? "f:inf" : "f:-inf");
  return scalar_node(json(d));
}

Node resolve_plain(std::string_view s) {
  // The empty test has to come first, because the code below reads s[0] without checking the
  // length.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return scalar_node(json(nullptr));
  if (s == "true" || s == "True" || s == "TRUE") return scalar_node(json(true));
  if (s == "false" || s == "False" || s == "FALSE") return scalar_node(json(false));

  std::optional<json> integer;
  // Kept apart from the optional: true with no value means integer syntax whose number exceeds 64
  // bits, which must become a float rather than text.
  bool is_integer = false;
  {
    const bool signed_ = s[0] == '+' || s[0] == '-';
    const std::string_view unsigned_part = signed_ ? s.substr(1) : s;
    // Only decimal integers may have a sign, so -0x1F stays text. Leading zeros do not mean octal:
    // 010 is 10.
    if (all_of(unsigned_part, is_dec)) {
      is_integer = true;
      integer = integer_value(unsigned_part, s[0] == '-', 10);
    } else if (s.size() > 2 && s.starts_with("0o") && all_of(s.substr(2), is_oct)) {
      is_integer = true;
      integer = integer_value(s.substr(2), false, 8);
    } else if (s.size() > 2 && s.starts_with("0x") && all_of(s.substr(2), is_hex)) {
      is_integer = true;
      integer = integer_value(s.substr(2), false, 16);
    }
  }
  if (is_integer) {
    if (integer) return scalar_node(*integer);
    // Beyond 64 bits: only decimal text converts simply; others go through their digits.
    if (s.starts_with("0x") || s.starts_with("0o")) {
      const double base = s[1] == 'x' ? 16.0 : 8.0;
      double d = 0;
      for (char c : s.substr(2)) {
        // Accumulates directly in floating point, so the 64-bit limit does not apply:
        // 0x10000000000000000 gives 18446744073709551616.0.
        d = d * base + (is_dec(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      return float_node(d);
    }
    return float_node(c_strtod(std::string(s)));
  }

  // A sign is accepted before an infinity but not before NaN, so "-.nan" falls through and stays
  // text.
  const std::string_view bare = (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
  if (bare == ".inf" || bare == ".Inf" || bare == ".INF") {
    return float_node(s[0] == '-' ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity());
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return float_node(std::numeric_limits<double>::quiet_NaN());
  if (is_float_syntax(s)) return float_node(c_strtod(std::string(s)));

  return scalar_node(json(std::string(s)));
}

Node resolve_scalar(const yaml_event_t& ev) {
  // Built from the explicit length, since a quoted scalar can contain a NUL through an escape.
  const std::string_view value(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
  const std::string_view tag = ev.data.scalar.tag ? reinterpret_cast<const char*>(ev.data.scalar.tag) : "";
  // Quoting or a string tag turns off type resolution. Other tags have no influence: a plain
  // scalar is typed by its spelling alone, and a quoted one stays text.
  const bool text = tag == "!" || tag == "tag:yaml.org,2002:str" ||
                    ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE;
  if (text) return scalar_node(json(std::string(value)));
  return resolve_plain(value);
}

// The text a key takes in a JSON object; nothing when JSON has no form for it.
std::optional<std::string> key_text(const json& key) {
  switch (key.type()) {
    case json::value_t::string:
      return key.get<std::string>();
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Uses the JSON spelling of the resolved value, not the source text: the key 0x1F becomes
      // "31" and True becomes "true".
      return key.dump();
    default:
      // Besides null and collections, this covers .inf and .nan keys, whose JSON value is already
      // null.
      return std::nullopt;
  }
}

// A sequence or mapping whose end event has not arrived yet. It owns its partial value until the
// end event turns it into a Node.
struct Frame {
  bool is_map = false;
  json value;
  std::string anchor;
  std::size_t weight = kNodeWeight;
  bool convertible = true;
  // Mappings: the pending key, and the keys seen so far.
  bool has_key = false;
  // When has_key is true and this is empty, the pending key has no JSON text and the value that
  // follows is dropped.
  std::optional<std::string> key;
  // Two sets because there are two questions: identities finds keys that are truly repeated, while
  // texts finds distinct keys that end up with the same JSON name.
  std::unordered_set<std::string> identities;
  std::unordered_set<std::string> texts;
};

// Good for one text only: the root, anchors, document count and alias weight are not reset, so
// each read needs a new instance.
class YamlReader {
 public:
  // The document as JSON, JSON null when it has no JSON form, nothing when it is unreadable.
  std::optional<json> read(std::string_view text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::nullopt;
    struct ParserGuard {
      yaml_parser_t* p;
      ~ParserGuard() { yaml_parser_delete(p); }
    } parser_guard{&parser};
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Setting the encoding keeps libyaml from guessing it from the first bytes.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

    for (;;) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&parser, &ev)) return std::nullopt;
      // The caller owns each parsed event, so it is released on every way out of the iteration,
      // including a refusal by handle. Whatever handle keeps must therefore be copied from the
      // event.
      struct EventGuard {
        yaml_event_t* e;
        ~EventGuard() { yaml_event_delete(e); }
      } event_guard{&ev};
      if (!handle(ev)) return std::nullopt;
      if (ev.type == YAML_STREAM_END_EVENT) break;
    }
    if (!root_) return json(nullptr);  // an empty stream is an empty document
    if (!root_->convertible) return json(nullptr);
    return std::move(root_->value);
  }

 private:
  bool handle(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_DOCUMENT_START_EVENT:
        // Counts the documents so that a second one fails the read instead of replacing the first
        // root.
        return ++documents_ == 1;
      case YAML_SCALAR_EVENT: {
        Node node = resolve_scalar(ev);
        // Has to precede emit, which takes the node by move.
        remember(ev.data.scalar.anchor, node);
        return emit(std::move(node));
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // Checked before the push, so 128 open collections are accepted and the next one is
        // refused.
        if (stack_.size() >= kMaxDepth) return false;
        Frame f;
        f.is_map = ev.type == YAML_MAPPING_START_EVENT;
        f.value = f.is_map ? json::object() : json::array();
        const yaml_char_t* anchor =
            f.is_map ? ev.data.mapping_start.anchor : ev.data.sequence_start.anchor;
        if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
        stack_.push_back(std::move(f));
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (stack_.empty()) return false;
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        Node node{std::move(f.value), {}, f.weight, f.convertible};
        // The anchor is registered only once its collection is closed. An alias inside its own
        // collection thus finds nothing, or an earlier anchor of the same name, and no cycle can
        // arise.
        if (!f.anchor.empty()) {
          const auto* name = reinterpret_cast<const yaml_char_t*>(f.anchor.c_str());
          remember(name, node);
        }
        return emit(std::move(node));
      }
      case YAML_ALIAS_EVENT: {
        const auto it = anchors_.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
        if (it == anchors_.end()) return false;
        // Sums over all aliases of the document and is checked before the copy is made, so many
        // small aliases are limited just like one large one.
        alias_weight_ += it->second.weight;
        if (alias_weight_ > kMaxAliasWeight) return false;
        return emit(Node(it->second));
      }
      default:
        return true;
    }
  }

  void remember(const yaml_char_t* anchor, const Node& node) {
    // Stores a copy; a later anchor with the same name replaces the earlier one for the aliases
    // that follow.
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = node;
  }

  // Puts a finished node into the innermost open collection, or makes it the root when none is
  // open. In a mapping, keys and values arrive alternately, and has_key tells which of the two
  // this node is.
  bool emit(Node node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return true;
    }
    Frame& top = stack_.back();
    // Keys are charged as well as values, so the weight of a mapping covers everything in it.
    top.weight += node.weight;
    if (!node.convertible) top.convertible = false;
    if (!top.is_map) {
      top.value.get_ref<json::array_t&>().push_back(std::move(node.value));
      return true;
    }
    if (!top.has_key) {
      // A repeated key makes the whole document unreadable.
      if (!top.identities.insert(key_identity(node)).second) return false;
      top.has_key = true;
      top.key = key_text(node.value);
      if (!top.key) top.convertible = false;
      return true;
    }
    // Reset before the early return below; otherwise the next key would be taken for a value.
    top.has_key = false;
    if (!top.key) return true;
    auto& object = top.value.get_ref<json::object_t&>();
    if (top.texts.insert(*top.key).second) {
      // ordered_map is a vector underneath; the key is known to be new, so append directly
      // instead of paying its linear look-up per key.
      object.emplace_back(std::move(*top.key), std::move(node.value));
    } else {
      // Keys of different types with the same text (1 and "1"): the later value wins.
      object[*top.key] = std::move(node.value);
    }
    return true;
  }

  std::vector<Frame> stack_;
  std::unordered_map<std::string, Node> anchors_;
  std::optional<Node> root_;
  int documents_ = 0;
  std::size_t alias_weight_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Dates

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; valid_date tests that range before calling
// this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day last; January and February belong to the year
  // before.
  y -= m <= 2 ? 1 : 0;
  // Rounds toward minus infinity: year -1 falls in era -1, where plain division would give 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, the fraction gives the days before the month: April is (153 + 2) / 5 =
  // 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool valid_date(std::int64_t y, unsigned m, unsigned d) {
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Reads exactly `n` ASCII digits at `pos`.
bool fixed_digits(std::string_view s, std::size_t& pos, std::size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (!is_dec(c)) return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  // The position moves only on success; on failure out may hold a partial number and must not be
  // used.
  pos += n;
  return true;
}

// Reads between `min` and `max` ASCII digits at `pos`.
bool some_digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max, std::int64_t& out) {
  std::size_t n = 0;
  out = 0;
  // Stopping at max bounds the number. A longer run leaves a digit behind, which the caller's next
  // separator check rejects.
  while (pos < s.size() && n < max && is_dec(s[pos])) {
    out = out * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  return n >= min;
}

// Leaves the position alone on a mismatch, so callers can try alternatives in turn, such as Z and
// then z.
bool literal(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  std::size_t p = 0;
  unsigned year, month, day, hour, minute, second;
  if (!fixed_digits(s, p, 4, year) || !literal(s, p, '-') || !fixed_digits(s, p, 2, month) ||
      !literal(s, p, '-') || !fixed_digits(s, p, 2, day)) {
    return std::nullopt;
  }
  if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return std::nullopt;
  ++p;
  if (!fixed_digits(s, p, 2, hour) || !literal(s, p, ':') || !fixed_digits(s, p, 2, minute) ||
      !literal(s, p, ':') || !fixed_digits(s, p, 2, second)) {
    return std::nullopt;
  }
  if (literal(s, p, '.')) {
    const std::size_t start = p;
    while (p < s.size() && is_dec(s[p])) ++p;
    // Fraction digits must be present after the dot, but they are not kept: the result is cut to
    // whole seconds.
    if (p == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (literal(s, p, 'Z') || literal(s, p, 'z')) {
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    const bool negative = s[p] == '-';
    ++p;
    unsigned oh, om;
    if (!fixed_digits(s, p, 2, oh) || !literal(s, p, ':') || !fixed_digits(s, p, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  // A leap second (:60) names the last whole second of its minute.
  if (!valid_date(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  // The offset is local time minus UTC and is therefore subtracted: 10:00:00+02:00 is 08:00:00
  // UTC.
  return days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59u) - offset;
}

// "%Y-%m-%d": a year (optionally signed), a month and a day, nothing before or after.
std::optional<std::int64_t> parse_date(std::string_view s) {
  // Years far outside any calendar in use are refused before they can overflow.
  constexpr std::int64_t kMaxYear = 262143;
  std::size_t p = 0;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  std::int64_t year, month, day;
  if (!some_digits(s, p, 1, 7, year) || !literal(s, p, '-') || !some_digits(s, p, 1, 2, month) ||
      !literal(s, p, '-') || !some_digits(s, p, 1, 2, day) || p != s.size()) {
    return std::nullopt;
  }
  if (year > kMaxYear) return std::nullopt;
  if (negative) year = -year;
  if (!valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> collect_tags(const json& value) {
  // The set provides both the byte order and the removal of duplicates. Text is split at commas
  // and spaces, whereas a list element must be one whole tag, so 'x y' in a list is dropped.
  std::set<std::string> tags;
  const auto add = [&](std::string_view raw) {
    std::string tag = normalize_tag(raw);
    if (!tag.empty()) tags.insert(std::move(tag));
  };
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed too. The empty piece in "a, b"
    // is discarded by add.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ',' || text[i] == ' ') {
        add(std::string_view(text).substr(start, i - start));
        start = i + 1;
      }
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (element.is_string()) add(element.get_ref<const std::string&>());
    }
  }
  return {tags.begin(), tags.end()};
}

// The pointer refers into the object and is valid only while that object stays unchanged.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& object, const char* key) {
  const json* v = member(object, key);
  // A value of another type counts as missing, but an empty text is returned as present.
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

}  // namespace

bool is_tag_char(char32_t c) {
  if (c == '-' || c == '.' || c == '/' || c == '_') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string normalize_tag(std::string_view raw) {
  // Trimming happens before the "#" signs go, and not again: "# x" leaves " x", whose space makes
  // the whole tag invalid.
  std::string_view t = base::trim(raw);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.empty()) return {};
  for (std::size_t pos = 0; pos < t.size();) {
    const auto d = base::decode_utf8(t, pos);
    // One character outside the permitted set rejects the entire tag; nothing is repaired or
    // shortened.
    if (!is_tag_char(d.code_point)) return {};
    pos += d.length;
  }
  return std::string(t);
}

std::vector<std::string> frontmatter_string_list(const json* value) {
  std::vector<std::string> out;
  if (!value) return out;
  if (value->is_string()) {
    const std::string_view t = base::trim(value->get_ref<const std::string&>());
    if (!t.empty()) out.emplace_back(t);
  } else if (value->is_array()) {
    // Holds views into the strings of the list, which stay in place during the loop, so finding
    // duplicates needs no copies.
    std::unordered_set<std::string_view> seen;
    for (const auto& element : *value) {
      if (!element.is_string()) continue;
      const std::string_view t = base::trim(element.get_ref<const std::string&>());
      if (t.empty() || !seen.insert(t).second) continue;
      out.emplace_back(t);
    }
  }
  return out;
}

std::optional<std::int64_t> frontmatter_timestamp(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // Dates arrive as text because the YAML step does not type them. Digits in quotes match
    // neither format and give nothing.
    if (auto t = parse_rfc3339(text)) return t;
    return parse_date(text);
  }
  // Must come before the integer test, which is also true for unsigned values; there,
  // 9223372036854775808 would turn negative.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

namespace {

// The block read from the start of `text` and where the body starts in `text` (after the
// leading byte order marks, and after the block when there is one).
std::pair<Frontmatter, std::size_t> read_split(std::string_view whole) {
  std::string_view text = whole;
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  const std::size_t text_start = whole.size() - text.size();
  const auto no_block = [&] { return std::pair<Frontmatter, std::size_t>{{}, text_start}; };

  // Only the first three characters matter; the rest of the opening line is ignored, so "--- meta"
  // opens a block too.
  if (!text.starts_with("---")) return no_block();
  const std::size_t first_lf = text.find('\n');
  if (first_lf == std::string_view::npos) return no_block();
  const std::string_view rest = text.substr(first_lf + 1);
  if (rest.empty()) return no_block();

  std::optional<std::size_t> close_start;
  std::size_t body_start = rest.size();
  for (std::size_t pos = 0; pos < rest.size();) {
    const std::size_t lf = rest.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? rest.size() : lf;
    std::string_view line = rest.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Compared exactly once trailing CRs are gone, so a space or comment after the dashes keeps
    // the line inside the block.
    if (line == "---" || line == "...") {
      close_start = pos;
      body_start = lf == std::string_view::npos ? rest.size() : lf + 1;
      break;
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  if (!close_start) return no_block();

  std::string_view yaml = rest.substr(0, *close_start);
  while (!yaml.empty() && yaml.back() == '\n') yaml.remove_suffix(1);

  // Adds up offsets into the original text. For "---\nid: A\n---\nBody" that is 0 + 3 + 1 + 10 =
  // 14, the position of "B".
  std::pair<Frontmatter, std::size_t> out{{}, text_start + first_lf + 1 + body_start};
  Frontmatter& fm = out.first;
  fm.json = YamlReader().read(yaml);
  // Lists, scalars and null stay available in json, but have no members to fill the other fields
  // from.
  if (!fm.json || !fm.json->is_object()) return out;

  const json& object = *fm.json;
  fm.id = text_member(object, "id");
  fm.cover = text_member(object, "cover");
  if (const json* tags = member(object, "tags")) fm.tags = collect_tags(*tags);
  fm.aliases = frontmatter_string_list(member(object, "aliases"));
  fm.created = frontmatter_timestamp(member(object, "created"));
  fm.updated = frontmatter_timestamp(member(object, "updated"));
  return out;
}

}  // namespace

FrontmatterSplit split_frontmatter(std::string_view text) {
  auto [frontmatter, body_start] = read_split(text);
  return {std::move(frontmatter), std::string(text.substr(body_start))};
}

FrontmatterSplit split_frontmatter_taking(std::string&& text) {
  // The returned fields own their strings and hold no views into the text, so it can be changed
  // afterwards.
  auto [frontmatter, body_start] = read_split(text);
  // The body is the end of the text: the text itself becomes it, without a second copy.
  text.erase(0, body_start);
  return {std::move(frontmatter), std::move(text)};
}

}  // namespace velloran::core
