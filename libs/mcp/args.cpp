/*
 * Turns single JSON values into C++ values and puts together the JSON Schemas that describe them.
 * Each read_value overload pairs a target type with a typed reader of base/json.h; null clears an
 * optional target, and a failed read comes back as text. property_schema chooses the keywords of
 * one field by its kind, and record_schema wraps the finished properties into a root object.
 * Nothing is kept between calls.
 */
#include "mcp/args.h"

#include "base/json.h"

namespace velloran::mcp {

namespace detail {

namespace {

using Unit = base::Result<void, std::string>;

// Stores the value of a typed reader of base/json.h, or passes its error text on.
template <class T, class U>
Unit store(base::Result<U, base::JsonError> r, T& out) {
  // On an error the target is left as it was.
  if (!r) return base::fail(r.error().to_string());
  out = std::move(*r);
  return {};
}

// Null empties the target without asking the reader. Other values are read into a separate T
// first, so a failed read does not disturb what the target held.
template <class T, class Reader>
Unit store_optional(const Json& value, std::optional<T>& out, Reader reader) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T v{};
  if (auto r = store(reader(value), v); !r) return r;
  out = std::move(v);
  return {};
}

}  // namespace

std::string describe_unexpected(const Json& value) { return base::json_unexpected(value); }

// A plain target has no empty state, so null gets no special treatment here and goes to the reader
// like other values.
Unit read_value(const Json& value, std::string& out) { return store(base::json_string(value), out); }
Unit read_value(const Json& value, std::optional<std::string>& out) {
  return store_optional<std::string>(value, out, base::json_string);
}
Unit read_value(const Json& value, bool& out) { return store(base::json_bool(value), out); }
Unit read_value(const Json& value, std::optional<bool>& out) { return store_optional<bool>(value, out, base::json_bool); }
Unit read_value(const Json& value, std::optional<std::uint32_t>& out) {
  return store_optional<std::uint32_t>(value, out, base::json_u32);
}
Unit read_value(const Json& value, std::optional<std::int32_t>& out) {
  return store_optional<std::int32_t>(value, out, base::json_i32);
}
Unit read_value(const Json& value, std::int64_t& out) { return store(base::json_i64(value), out); }
Unit read_value(const Json& value, std::optional<std::int64_t>& out) {
  return store_optional<std::int64_t>(value, out, base::json_i64);
}

Unit read_value(const Json& value, std::optional<std::vector<std::string>>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  auto array = base::json_array(value);
  if (!array) return base::fail(array.error().to_string());
  // The items gather in a local list, so a bad element halfway through leaves the target
  // untouched. Reading stops at the first such element.
  std::vector<std::string> items;
  items.reserve((*array)->size());
  for (const auto& element : **array) {
    std::string item;
    if (auto r = store(base::json_string(element), item); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

Json property_schema(ValueKind kind, std::string_view description, bool default_null) {
  Json p = Json::object();
  p["description"] = description;
  // Gives a type list such as ["string", "null"], matching the readers above, which accept null
  // for optional targets.
  auto nullable = [](const char* type) { return Json::array({type, "null"}); };
  switch (kind) {
    case ValueKind::Text: p["type"] = "string"; break;
    case ValueKind::OptText: p["type"] = nullable("string"); break;
    case ValueKind::Bool: p["type"] = "boolean"; break;
    case ValueKind::OptBool: p["type"] = nullable("boolean"); break;
    case ValueKind::OptU32:
      p["type"] = nullable("integer");
      p["format"] = "uint32";
      // The type "integer" alone would admit negative numbers.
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
  // A plain bool publishes false, the value it keeps when the key is absent, and ignores
  // default_null. Other kinds get a null default only on request.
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
  // A record with only optional fields, such as SearchArgs, gets no "required" keyword at all
  // instead of an empty list.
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
