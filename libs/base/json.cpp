#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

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
      expect_key = !in_object.empty() && in_object.back();
    }
  }
  return text.size();
}

// The offset of the first array or object that opens deeper than `limit` levels, in a text
// whose beginning up to that point is valid JSON.
std::size_t too_deep_offset(std::string_view text, std::size_t limit) {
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

struct TooDeep {};

struct Frame {
  bool object = false;
  std::string key;          // the current member's key (objects)
  std::size_t index = 0;    // the number of elements begun so far (arrays)
  std::unordered_set<std::string> keys;
};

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

struct DuplicateKey {
  std::string key;
  std::size_t key_number;
};

std::string kind_text(const Json& v) { return json_unexpected(v); }

JsonError invalid_type(const Json& v, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", kind_text(v), expected)};
}

template <class T>
Result<T, JsonError> integer(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return fail(JsonError{fmt::format("invalid value: integer `{}`, expected {}", u, name)});
  }
  if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    if (s >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        (s < 0 || static_cast<std::uint64_t>(s) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return static_cast<T>(s);
    }
    return fail(JsonError{fmt::format("invalid value: integer `{}`, expected {}", s, name)});
  }
  return fail(invalid_type(v, name));
}

}  // namespace

std::string JsonError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Result<Json, JsonError> parse_json_strict(std::string_view text, const JsonReadOptions& options) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail(JsonError{"expected value", 1, 1});

  std::vector<Frame> stack;
  std::size_t key_count = 0;
  auto path_of_top = [&] {
    std::vector<std::string> path;
    for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
      path.push_back(stack[i].object ? stack[i].key : std::to_string(stack[i].index - 1));
    }
    return path;
  };
  auto begin_element = [&] {
    if (!stack.empty() && !stack.back().object) ++stack.back().index;
  };
  const auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    // `depth` counts the containers around this one.
    if ((event == E::object_start || event == E::array_start) && static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    switch (event) {
      case E::object_start:
        begin_element();
        stack.push_back(Frame{true, {}, 0, {}});
        break;
      case E::array_start:
        begin_element();
        stack.push_back(Frame{false, {}, 0, {}});
        break;
      case E::object_end:
      case E::array_end:
        stack.pop_back();
        break;
      case E::key: {
        Frame& top = stack.back();
        std::string key = parsed.get<std::string>();
        const std::size_t number = key_count++;
        if (!options.all_maps && !top.keys.insert(key).second) {
          const auto path = path_of_top();
          bool is_map = false;
          for (const auto& pattern : options.maps) is_map = is_map || pointer_matches(path, pattern);
          if (!is_map) throw DuplicateKey{key, number};
        }
        top.key = std::move(key);
        break;
      }
      case E::value:
        begin_element();
        break;
    }
    return true;
  };

  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return fail(at(text, too_deep_offset(text, kMaxJsonDepth), "recursion limit exceeded"));
  } catch (const DuplicateKey& d) {
    return fail(at(text, key_end_offset(text, d.key_number), fmt::format("duplicate field `{}`", d.key)));
  } catch (const Json::parse_error& e) {
    // e.byte is the 1-based offset of the byte that stopped the parser.
    const std::size_t offset = e.byte == 0 ? 0 : e.byte - 1;
    const std::string_view what = e.what();
    if (what.find("unexpected end of input") != std::string_view::npos) {
      return fail(at(text, text.size(), "EOF while parsing a value"));
    }
    if (what.find("expected end of input") != std::string_view::npos) {
      return fail(at(text, offset, "trailing characters"));
    }
    // nlohmann's own description, without its "[json.exception...] parse error at ...: " prefix.
    std::string message(what);
    if (const auto colon = what.find(": "); colon != std::string_view::npos) {
      message = std::string(what.substr(colon + 2));
    }
    return fail(at(text, offset, std::move(message)));
  } catch (const Json::exception& e) {
    return fail(JsonError{e.what()});
  }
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
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

Result<const Json*, JsonError> json_field(const Json& object, std::string_view key) {
  if (const Json* v = json_optional_field(object, key)) return v;
  return fail(JsonError{fmt::format("missing field `{}`", key)});
}

double json_f32(float value) {
  if (!std::isfinite(value)) return value;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  double out = value;
  std::from_chars(buf, r.ptr, out);
  return out;
}

}  // namespace velloran::base
