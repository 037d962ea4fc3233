#include "mcp/args.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace velloran::mcp {

namespace detail {

namespace {

using Unit = base::Result<void, std::string>;

// A string as the reader shows it: quoted, with quotes, backslashes and control characters
// escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
  return s;
}

Unit invalid_type(const Json& value, std::string_view expected) {
  return base::fail(fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected));
}

// Reads an integer within [lo, hi]; `expected` names the target type ("u32", "i64").
base::Result<std::int64_t, std::string> read_integer(const Json& value, std::int64_t lo, std::int64_t hi,
                                                     std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) {
      return base::fail(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i < lo || i > hi) return base::fail(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    return i;
  }
  return base::fail(fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected));
}

template <class T>
Unit read_optional_integer(const Json& value, std::optional<T>& out, std::string_view expected) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  auto r = read_integer(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected);
  if (!r) return base::fail(r.error());
  out = static_cast<T>(*r);
  return {};
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Unit read_value(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

Unit read_value(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto r = read_value(value, s); !r) return r;
  out = std::move(s);
  return {};
}

Unit read_value(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return {};
}

Unit read_value(const Json& value, std::optional<bool>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  bool b = false;
  if (auto r = read_value(value, b); !r) return r;
  out = b;
  return {};
}

Unit read_value(const Json& value, std::optional<std::uint32_t>& out) { return read_optional_integer(value, out, "u32"); }

Unit read_value(const Json& value, std::optional<std::int32_t>& out) { return read_optional_integer(value, out, "i32"); }

Unit read_value(const Json& value, std::int64_t& out) {
  auto r = read_integer(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
  if (!r) return base::fail(r.error());
  out = *r;
  return {};
}

Unit read_value(const Json& value, std::optional<std::int64_t>& out) {
  return read_optional_integer(value, out, "i64");
}

Unit read_value(const Json& value, std::optional<std::vector<std::string>>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return invalid_type(element, "a string");
    items.push_back(element.get<std::string>());
  }
  out = std::move(items);
  return {};
}

Json property_schema(ValueKind kind, std::string_view description, bool default_null) {
  Json p = Json::object();
  p["description"] = description;
  auto nullable = [](const char* type) { return Json::array({type, "null"}); };
  switch (kind) {
    case ValueKind::Text: p["type"] = "string"; break;
    case ValueKind::OptText: p["type"] = nullable("string"); break;
    case ValueKind::Bool: p["type"] = "boolean"; break;
    case ValueKind::OptBool: p["type"] = nullable("boolean"); break;
    case ValueKind::OptU32:
      p["type"] = nullable("integer");
      p["format"] = "uint32";
      p["minimum"] = 0;
      break;
    case ValueKind::OptI32:
      p["type"] = nullable("integer");
      p["format"] = "int32";
      break;
    case ValueKind::I64:
      p["type"] = "integer";
      p["format"] = "int64";
      break;
    case ValueKind::OptI64:
      p["type"] = nullable("integer");
      p["format"] = "int64";
      break;
    case ValueKind::OptTextList:
      p["type"] = nullable("array");
      p["items"] = Json::object({{"type", "string"}});
      break;
  }
  if (kind == ValueKind::Bool) {
    p["default"] = false;
  } else if (default_null) {
    p["default"] = nullptr;
  }
  return p;
}

Json record_schema(std::string_view name, Json properties, const std::vector<std::string_view>& required) {
  Json root = Json::object();
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  root["title"] = name;
  root["type"] = "object";
  root["properties"] = std::move(properties);
  if (!required.empty()) {
    Json list = Json::array();
    for (auto r : required) list.push_back(r);
    root["required"] = std::move(list);
  }
  return root;
}

}  // namespace detail

std::shared_ptr<const Json> empty_arg_schema() {
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = Json::object();
  return std::make_shared<const Json>(std::move(s));
}

}  // namespace velloran::mcp
