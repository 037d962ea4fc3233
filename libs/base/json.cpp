/*
 * Reads JSON text into an ordered document and gives failures a line and column. parse_json_strict
 * sends the events of nlohmann's SAX parser to DomBuilder, which records why it stopped; the text
 * is then scanned again where the offset is still unknown. The typed readers check a value and put
 * its address in the error. json_locate later turns that address into a path of keys and indexes
 * and follows it through the text, so it needs the same text and the document still in place.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "base/unicode.h"

namespace velloran::base {
namespace {

// 1-based line and column of the byte at `offset`.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + 1};
}

JsonError at(std::string_view text, std::size_t offset, std::string message) {
  const auto [line, column] = line_column(text, offset);
  return {std::move(message), line, column};
}

// The offset of the closing quote of the `n`-th (0-based) object key of a syntactically valid
// document, in document order.
std::size_t key_end_offset(std::string_view text, std::size_t n) {
  // DomBuilder numbers the keys as it reads them, so counting them the same way finds the repeated
  // one again. In {"a":1,"a":2} with n = 1 the keys close at offsets 3 and 9, and 9 is returned.
  std::vector<bool> in_object;  // one entry per open container
  bool expect_key = false;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const bool is_key = expect_key;
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (is_key && seen++ == n) return j;
      expect_key = false;
      i = j;
    } else if (c == '{') {
      in_object.push_back(true);
      expect_key = true;
    } else if (c == '[') {
      in_object.push_back(false);
    } else if (c == '}' || c == ']') {
      if (!in_object.empty()) in_object.pop_back();
    } else if (c == ',') {
      // After a comma a string is a key only if the innermost open container is an object.
      expect_key = !in_object.empty() && in_object.back();
    }
  }
  return text.size();
}

// The offset of the first array or object that opens deeper than `limit` levels, in a text
// whose beginning up to that point is valid JSON.
std::size_t too_deep_offset(std::string_view text, std::size_t limit) {
  // The count has to agree with DomBuilder::open, which refuses a container when `limit` are
  // already open; here that is the bracket that takes depth to limit + 1.
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      i = j;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return i;
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

bool pointer_matches(const std::vector<std::string>& path, std::string_view pattern) {
  std::size_t i = 0;
  std::size_t pos = 0;
  if (pattern.empty()) return path.empty();
  while (pos < pattern.size()) {
    if (pattern[pos] != '/') return false;
    const std::size_t end = std::min(pattern.find('/', pos + 1), pattern.size());
    const std::string_view seg = pattern.substr(pos + 1, end - pos - 1);
    if (i >= path.size()) return false;
    if (seg != "*") {
      // JSON pointer escapes: "~1" is "/", "~0" is "~".
      std::string unescaped;
      for (std::size_t k = 0; k < seg.size(); ++k) {
        if (seg[k] == '~' && k + 1 < seg.size()) {
          unescaped += seg[k + 1] == '1' ? '/' : '~';
          ++k;
        } else {
          unescaped += seg[k];
        }
      }
      if (unescaped != path[i]) return false;
    }
    ++i;
    pos = end;
  }
  return i == path.size();
}

std::string kind_text(const Json& v) { return json_unexpected(v); }

JsonError invalid_type(const Json& v, std::string_view expected) {
  JsonError e{fmt::format("invalid type: {}, expected {}", kind_text(v), expected)};
  // Only the address is kept, for json_locate to compare with the document's nodes, so the value
  // has to stay where it is until then.
  e.at = &v;
  return e;
}

template <class T>
Result<T, JsonError> integer(const Json& v, std::string_view name) {
  const auto out_of_range = [&](auto n) {
    JsonError e{fmt::format("invalid value: integer `{}`, expected {}", n, name)};
    e.at = &v;
    return fail(std::move(e));
  };
  // nlohmann's parser stores integers without a minus sign as unsigned and the others as signed,
  // so both forms are checked. As u32, 4294967296 exceeds the maximum here, while -1 takes the
  // signed branch and fails against the minimum 0. A value such as 1.0 matches neither and is an
  // invalid type.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return out_of_range(u);
  }
  if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    if (s >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        (s < 0 || static_cast<std::uint64_t>(s) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return static_cast<T>(s);
    }
    return out_of_range(s);
  }
  return fail(invalid_type(v, name));
}

// Builds the document from the parser's events. Objects keep their members in the order read;
// each open object with more than a few members has a hash index over its keys, so that finding
// a repeated key costs the same whatever the object's size and reading is linear in the text.
class DomBuilder final : public nlohmann::json_sax<Json> {
 public:
  using Members = Json::object_t::Container;

  // sax_parse returns only true or false, so the reason for stopping is kept here for
  // parse_json_strict to choose the message and the way to find the offset.
  enum class Stop { None, Syntax, TooDeep, Duplicate };

  DomBuilder(const JsonReadOptions& options) : options_(options) {}

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t& v) override { return value(Json(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // The member is appended with a null value before the search for an earlier one, because the
    // index hashes and compares members by position. The slot set below tells place() where the
    // next value goes.
    Frame& top = stack_.back();
    Members& members = top.members();
    // Repeated keys are counted too, to match the scan in key_end_offset.
    const std::size_t number = key_count_++;
    members.emplace_back(std::move(k), Json());
    const std::size_t added = members.size() - 1;
    const auto earlier = top.find_earlier(added);
    if (!earlier) {
      top.slot = added;
      return true;
    }
    // A repeated key: an error in a record, the later value replaces the earlier in a map.
    std::string repeated = members.back().first;
    members.pop_back();
    if (!options_.all_maps && !is_map()) {
      stop_ = Stop::Duplicate;
      duplicate_ = {std::move(repeated), number};
      return false;
    }
    // The member keeps its first position and takes the last value: in {"a":1,"b":2,"a":3} the
    // third key is added at 2, found at 0 and dropped, and slot 0 receives the 3.
    members[*earlier].second = Json();
    top.slot = *earlier;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    stop_ = Stop::Syntax;
    error_position_ = position;
    error_id_ = ex.id;
    error_text_ = ex.what();
    return false;
  }

  Stop stop() const { return stop_; }
  Json& root() { return root_; }
  std::size_t error_position() const { return error_position_; }
  int error_id() const { return error_id_; }
  const std::string& error_text() const { return error_text_; }
  const std::string& duplicate_key() const { return duplicate_.first; }
  std::size_t duplicate_number() const { return duplicate_.second; }

 private:
  static constexpr std::size_t kIndexFrom = 8;  // members; smaller objects are searched in order

  // Hashes a position by the key found there. Positions stay valid when the vector grows and moves
  // its members; pointers to the members would not.
  struct IndexHash {
    const Members* members;
    std::size_t operator()(std::size_t i) const { return std::hash<std::string_view>()((*members)[i].first); }
  };
  struct IndexEqual {
    const Members* members;
    bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
  };
  using Index = std::unordered_set<std::size_t, IndexHash, IndexEqual>;

  struct Frame {
    Json* container = nullptr;
    std::size_t slot = 0;  // objects: the member whose value comes next
    std::unique_ptr<Index> index;

    Members& members() { return container->get_ref<Json::object_t&>(); }

    // The position of an earlier member with the key of member `added`, if any.
    std::optional<std::size_t> find_earlier(std::size_t added) {
      Members& m = members();
      // Up to seven members are compared in turn. The eighth distinct key builds the index over
      // the members so far, itself included; later keys go straight to the lookup at the end.
      if (!index) {
        for (std::size_t i = 0; i < added; ++i) {
          if (m[i].first == m[added].first) return i;
        }
        if (m.size() < kIndexFrom) return std::nullopt;
        index = std::make_unique<Index>(m.size() * 2, IndexHash{&m}, IndexEqual{&m});
        for (std::size_t i = 0; i < m.size(); ++i) index->insert(i);
        return std::nullopt;
      }
      // insert refuses a position whose key is already present and returns the earlier one. The
      // index then holds nothing of the new member, so the caller can remove it.
      const auto [it, inserted] = index->insert(added);
      if (inserted) return std::nullopt;
      return *it;
    }
  };

  // Whether the object being read (the top frame) is one of the named maps.
  bool is_map() const {
    if (options_.maps.empty()) return false;
    std::vector<std::string> path;
    // The path runs through the parents of the top frame. An object adds the key whose value is
    // being read; an array adds its last index, as open() has already placed that element. For
    // {"a":[{ the path is a, 0.
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      if (f.container->is_object()) {
        path.push_back(static_cast<const Members&>(f.container->get_ref<const Json::object_t&>())[f.slot].first);
      } else {
        path.push_back(std::to_string(f.container->size() - 1));
      }
    }
    for (const auto& pattern : options_.maps) {
      if (pointer_matches(path, pattern)) return true;
    }
    return false;
  }

  // Places a finished value where the document expects the next one.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.container->is_array()) {
      auto& array = top.container->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    Json& slot = top.members()[top.slot].second;
    slot = std::move(v);
    return &slot;
  }

  bool value(Json v) {
    place(std::move(v));
    return true;
  }

  bool open(Json empty) {
    if (stack_.size() >= kMaxJsonDepth) {
      stop_ = Stop::TooDeep;
      return false;
    }
    // The frame keeps the container's address inside its parent. It stays valid while the frame is
    // open, because values are then added to the top container only and the parent's vector cannot
    // grow and move it.
    Json* container = place(std::move(empty));
    stack_.push_back(Frame{container, 0, nullptr});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // Held by reference, so the options have to outlive the builder.
  const JsonReadOptions& options_;
  Json root_;
  std::vector<Frame> stack_;
  std::size_t key_count_ = 0;
  Stop stop_ = Stop::None;
  std::size_t error_position_ = 0;
  int error_id_ = 0;
  std::string error_text_;
  std::pair<std::string, std::size_t> duplicate_;
};

// ---- where a value of a parsed document stands in its text ----

using PathStep = std::variant<std::string_view, std::size_t>;

// The steps from `node` down to `target` (a value inside it, found by address).
bool path_to(const Json& node, const Json* target, std::vector<PathStep>& path) {
  // Addresses are compared, not contents, so an equal value elsewhere is not mistaken for the
  // target. A step is taken back when its branch fails, which leaves just the route in `path`. Key
  // steps are views into the document and last no longer than it.
  if (&node == target) return true;
  if (node.is_object()) {
    for (const auto& [key, value] : node.get_ref<const Json::object_t&>()) {
      path.emplace_back(std::string_view(key));
      if (path_to(value, target, path)) return true;
      path.pop_back();
    }
  } else if (node.is_array()) {
    const auto& items = node.get_ref<const Json::array_t&>();
    for (std::size_t i = 0; i < items.size(); ++i) {
      path.emplace_back(i);
      if (path_to(items[i], target, path)) return true;
      path.pop_back();
    }
  }
  return false;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// The offset after the string token that starts at `i`.
std::size_t string_end(std::string_view text, std::size_t i) {
  // A backslash takes the next byte with it, so an escaped quote does not end the token. That jump
  // can pass the end of cut-off text, hence the min. For "a\"b" at 0, j goes 1, 2, 4, 5 and the
  // result is 6.
  std::size_t j = i + 1;
  while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
  return std::min(j + 1, text.size());
}

// The offset after the value that starts at `i`, in valid JSON text.
std::size_t value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return text.size();
  if (text[i] == '"') return string_end(text, i);
  if (text[i] == '{' || text[i] == '[') {
    // One counter serves both kinds of bracket, since valid JSON nests them properly.
    std::size_t depth = 0;
    for (std::size_t j = i; j < text.size(); ++j) {
      const char c = text[j];
      if (c == '"') {
        j = string_end(text, j) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return j + 1;
      }
    }
    return text.size();
  }
  std::size_t j = i;
  while (j < text.size() && text[j] != ',' && text[j] != ']' && text[j] != '}' && text[j] != ' ' && text[j] != '\t' &&
         text[j] != '\n' && text[j] != '\r') {
    ++j;
  }
  return j;
}

// The start of the value the steps lead to from the value at `i`; nullopt when the text does not
// hold it. A key given twice leads to its last occurrence, the one a map keeps.
std::optional<std::size_t> value_at(std::string_view text, std::size_t i, const std::vector<PathStep>& path) {
  for (const PathStep& step : path) {
    i = skip_space(text, i);
    if (i >= text.size()) return std::nullopt;
    const char open = text[i];
    if (const auto* key = std::get_if<std::string_view>(&step)) {
      if (open != '{') return std::nullopt;
      std::optional<std::size_t> found;
      std::size_t j = skip_space(text, i + 1);
      while (j < text.size() && text[j] == '"') {
        const std::size_t key_end = string_end(text, j);
        const std::string_view token = text.substr(j, key_end - j);
        bool same = token.size() == key->size() + 2 && token.substr(1, key->size()) == *key;
        if (!same && token.find('\\') != std::string_view::npos) {
          const Json decoded = Json::parse(token, nullptr, /*allow_exceptions=*/false);
          same = decoded.is_string() && decoded.get_ref<const std::string&>() == *key;
        }
        j = skip_space(text, key_end);
        if (j >= text.size() || text[j] != ':') return found;
        j = skip_space(text, j + 1);
        if (same) found = j;
        j = skip_space(text, value_end(text, j));
        if (j >= text.size() || text[j] != ',') break;
        j = skip_space(text, j + 1);
      }
      if (!found) return std::nullopt;
      i = *found;
    } else {
      if (open != '[') return std::nullopt;
      std::size_t j = skip_space(text, i + 1);
      // Skips n elements with their commas: in [10, 20] step 1 moves j from 1 to 5, where 20
      // starts.
      for (std::size_t n = std::get<std::size_t>(step); n > 0; --n) {
        j = skip_space(text, value_end(text, j));
        if (j >= text.size() || text[j] != ',') return std::nullopt;
        j = skip_space(text, j + 1);
      }
      i = j;
    }
  }
  return skip_space(text, i);
}

// nlohmann's description of a syntax error without its "[json.exception…] parse error at …: "
// prefix and without the input it quotes after "; last read:", which can be long and need not be
// valid UTF-8.
std::string syntax_error_text(std::string_view what) {
  if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  if (const auto last = what.find("; last read:"); last != std::string_view::npos) what = what.substr(0, last);
  return to_valid_utf8(what);
}

}  // namespace

std::string JsonError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Result<Json, JsonError> parse_json_strict(std::string_view text, const JsonReadOptions& options) {
  // nlohmann's parser would skip a UTF-8 byte order mark; here it is an error at the first byte.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(JsonError{"expected value", 1, 1});

  DomBuilder builder(options);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                        /*ignore_comments=*/false)) {
      return std::move(builder.root());
    }
  } catch (const std::exception& e) {
    // Memory exhaustion and the like: nothing of the text is quoted.
    return fail(JsonError{to_valid_utf8(e.what())});
  }
  switch (builder.stop()) {
    case DomBuilder::Stop::TooDeep:
      return fail(at(text, too_deep_offset(text, kMaxJsonDepth), "recursion limit exceeded"));
    case DomBuilder::Stop::Duplicate:
      return fail(at(text, key_end_offset(text, builder.duplicate_number()),
                     fmt::format("duplicate field `{}`", builder.duplicate_key())));
    case DomBuilder::Stop::Syntax:
    case DomBuilder::Stop::None:
      break;
  }
  // The position is the 1-based offset of the byte that stopped the parser.
  const std::size_t offset = builder.error_position() == 0 ? 0 : builder.error_position() - 1;
  const std::string_view what = builder.error_text();
  // 406 is nlohmann's id for a number too large to store, such as 1e999.
  if (builder.error_id() == 406) return fail(at(text, offset, "number out of range"));
  // This test has to come first: "unexpected end of input" contains "expected end of input", so
  // the other order would report cut-off text as trailing characters. The position is just past
  // the last byte, column 3 for "[1".
  if (what.find("unexpected end of input") != std::string_view::npos) {
    return fail(at(text, text.size(), "EOF while parsing a value"));
  }
  if (what.find("expected end of input") != std::string_view::npos) {
    return fail(at(text, offset, "trailing characters"));
  }
  return fail(at(text, offset, syntax_error_text(what)));
}

JsonError json_locate(std::string_view text, const Json& document, JsonError error) {
  // An error that already has a position, or points to no value, comes back unchanged, as does one
  // whose value is not in `document`.
  if (error.line != 0 || error.at == nullptr) return error;
  std::vector<PathStep> path;
  if (!path_to(document, error.at, path)) return error;
  error.at = nullptr;
  const auto start = value_at(text, 0, path);
  if (!start) return error;
  // The position reported is the last byte of the value: in {"a": 12} the value starts at 6 and
  // ends before 8, so byte 7 gives column 8.
  const std::size_t end = value_end(text, *start);
  const auto [line, column] = line_column(text, end == 0 ? 0 : end - 1);
  error.line = line;
  error.column = column;
  return error;
}

std::string json_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string:
      return "string " + Json(v.get<std::string>()).dump();
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "unknown value";
  }
}

Result<bool, JsonError> json_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return fail(invalid_type(v, "a boolean"));
}

Result<std::int64_t, JsonError> json_i64(const Json& v) { return integer<std::int64_t>(v, "i64"); }
Result<std::uint64_t, JsonError> json_u64(const Json& v) { return integer<std::uint64_t>(v, "u64"); }
Result<std::uint32_t, JsonError> json_u32(const Json& v) { return integer<std::uint32_t>(v, "u32"); }
Result<std::int32_t, JsonError> json_i32(const Json& v) { return integer<std::int32_t>(v, "i32"); }

Result<double, JsonError> json_f64(const Json& v) {
  // Integers are accepted too; beyond 2^53 they may be rounded.
  if (v.is_number()) return v.get<double>();
  return fail(invalid_type(v, "f64"));
}

Result<std::string, JsonError> json_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail(invalid_type(v, "a string"));
}

Result<const Json*, JsonError> json_object(const Json& v, std::string_view expected) {
  if (v.is_object()) return &v;
  return fail(invalid_type(v, expected));
}

Result<const Json*, JsonError> json_array(const Json& v) {
  if (v.is_array()) return &v;
  return fail(invalid_type(v, "a sequence"));
}

const Json* json_optional_field(const Json& object, std::string_view key) {
  // A null pointer stands for an absent key and for a value that is not an object. A key present
  // with the value null gives a pointer to that null, so callers can tell the two apart.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

Result<const Json*, JsonError> json_field(const Json& object, std::string_view key) {
  if (const Json* v = json_optional_field(object, key)) return v;
  JsonError e{fmt::format("missing field `{}`", key)};
  // A missing field has no place in the text, so the error points at the object, and json_locate
  // then reports its closing brace.
  e.at = &object;
  return fail(std::move(e));
}

std::string json_text(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

double json_f32(float value) {
  if (!std::isfinite(value)) return value;
  char buf[32];
  // to_chars writes the shortest digits that give the same float back, and these are read again as
  // a double: 0.1f becomes "0.1" and then 0.1, where a plain conversion gives 0.10000000149011612.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  double out = value;
  std::from_chars(buf, r.ptr, out);
  return out;
}

}  // namespace velloran::base
