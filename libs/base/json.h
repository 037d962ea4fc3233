// Strict JSON reading over nlohmann's ordered_json, and shortest-form float32 output.
//
// nlohmann's parser accepts a leading byte order mark and keeps the last of repeated object
// keys without a word; files with a fixed shape must reject both. The readers here do, and
// report errors as "{problem} at line {l} column {c}" where a position is known, e.g.
// "duplicate field `v` at line 1 column 14", "trailing characters at line 1 column 4",
// "missing field `ts`", "invalid type: string \"x\", expected u32".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velloran::base {

using Json = nlohmann::ordered_json;

struct JsonError {
  std::string message;
  std::size_t line = 0;  // 1-based; 0 when the position is not known
  std::size_t column = 0;
  // The value the error is about, inside the document it was read from, while the position is
  // not known yet: `json_locate` turns it into the line and column of the value's last byte.
  const Json* at = nullptr;

  std::string to_string() const;
  bool operator==(const JsonError& o) const {
    return message == o.message && line == o.line && column == o.column;
  }
};

// The deepest nesting of arrays and objects a reader accepts. Deeper text is refused as it is
// read ("recursion limit exceeded"), before anything recursive (copying, printing, comparing)
// can overflow the stack on it.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonReadOptions {
  // Objects whose keys may repeat, the later value replacing the earlier (maps from a name to
  // an entry), as JSON pointers from the root; a "*" segment matches any key or index, e.g.
  // "/notes" or "/items/*/tags". Every other object is a record, and a repeated key in it is an
  // error.
  std::vector<std::string> maps;
  // Every object is a map: messages whose records are checked after reading.
  bool all_maps = false;
};

// Parses exactly one JSON value, followed by nothing but white space. Rejects a leading byte
// order mark (as "expected value at line 1 column 1"), invalid UTF-8, nesting deeper than
// kMaxJsonDepth ("recursion limit exceeded at line 1 column 130") and repeated keys outside the
// objects named in `options.maps`.
Result<Json, JsonError> parse_json_strict(std::string_view text, const JsonReadOptions& options = {});

// The position of a typed reader's error: where `error.at`, a value of `document`, stands in
// `text`, the text `document` was read from. The error is returned unchanged when it has a
// position already or names no value of the document.
JsonError json_locate(std::string_view text, const Json& document, JsonError error);

// Reads `text` strictly and hands the document to `reader`, a typed reader returning
// Result<T, JsonError>; its error comes back with the position of the value it names.
template <class Reader>
auto read_json_strict(std::string_view text, const JsonReadOptions& options, Reader&& reader)
    -> decltype(reader(std::declval<const Json&>())) {
  auto document = parse_json_strict(text, options);
  if (!document) return fail(std::move(document.error()));
  auto value = reader(std::as_const(*document));
  if (!value) return fail(json_locate(text, *document, std::move(value.error())));
  return value;
}

// Typed access to one value. `expected` names the wanted type in the error text.
Result<bool, JsonError> json_bool(const Json& v);
Result<std::int64_t, JsonError> json_i64(const Json& v);
Result<std::uint64_t, JsonError> json_u64(const Json& v);
Result<std::uint32_t, JsonError> json_u32(const Json& v);
Result<std::int32_t, JsonError> json_i32(const Json& v);
Result<double, JsonError> json_f64(const Json& v);
Result<std::string, JsonError> json_string(const Json& v);
// The value itself when it is an object; `expected` is e.g. "struct Entry" or "a map".
Result<const Json*, JsonError> json_object(const Json& v, std::string_view expected = "a map");
Result<const Json*, JsonError> json_array(const Json& v);

// The member `key` of an object: "missing field `key`" when absent.
Result<const Json*, JsonError> json_field(const Json& object, std::string_view key);
// The member `key`, or nullptr when absent.
const Json* json_optional_field(const Json& object, std::string_view key);

// serde-style description of a value for "invalid type" texts: `string "x"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string json_unexpected(const Json& v);

// The JSON text of a value, with every invalid UTF-8 sequence in its strings written as U+FFFD,
// so that writing an answer never fails on bytes that came from outside.
std::string json_text(const Json& value, int indent = -1);

// A float32 as the double whose shortest decimal form equals the float's own shortest form, so
// that dump() prints 0.35f as 0.35 rather than 0.3499999940395355. Non-finite values pass
// through unchanged (nlohmann writes them as null).
double json_f32(float value);

}  // namespace velloran::base
