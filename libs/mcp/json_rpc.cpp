#include "mcp/json_rpc.h"

#include <array>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/unicode.h"

namespace velloran::mcp {

namespace {

Message invalid(Json id, int code, std::string text) {
  Message m;
  m.kind = Message::Kind::Invalid;
  m.id = std::move(id);
  m.error = RpcError{code, std::move(text)};
  return m;
}

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

}  // namespace

Message classify_message(Json value) {
  if (!value.is_object()) {
    return invalid(nullptr, kInvalidRequest,
                   value.is_array() ? "Invalid Request: batches are not supported" : "Invalid Request: not an object");
  }
  Json id = nullptr;
  if (auto it = value.find("id"); it != value.end()) id = *it;
  auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0") {
    return invalid(valid_id(id) ? id : Json(nullptr), kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  const bool has_id = value.contains("id");
  if (has_id && !valid_id(id)) return invalid(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer");

  if (auto method = value.find("method"); method != value.end()) {
    if (!method->is_string()) return invalid(id, kInvalidRequest, "Invalid Request: method must be a string");
    Message m;
    m.kind = has_id ? Message::Kind::Request : Message::Kind::Notification;
    m.id = std::move(id);
    m.method = method->get<std::string>();
    if (auto params = value.find("params"); params != value.end()) {
      if (!params->is_object() && !params->is_array() && !params->is_null()) {
        return invalid(m.id, kInvalidRequest, "Invalid Request: params must be an object or an array");
      }
      m.params = std::move(*params);
    }
    return m;
  }
  if (has_id && (value.contains("result") || value.contains("error"))) {
    Message m;
    m.kind = Message::Kind::Response;
    m.id = std::move(id);
    return m;
  }
  return invalid(id, kInvalidRequest, "Invalid Request: neither a request, a notification nor a response");
}

Message parse_message(std::string_view text) {
  // Repeated keys keep the later value, as JSON-RPC peers expect; nesting past the shared depth
  // limit is a parse error like any other unreadable text.
  base::JsonReadOptions options;
  options.all_maps = true;
  auto value = base::parse_json_strict(text, options);
  if (!value) return invalid(nullptr, kParseError, "Parse error");
  return classify_message(std::move(*value));
}

namespace {

// The library's own text of a value, as dump_compact promises it.
std::string library_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// What a byte of valid UTF-8 text becomes inside a JSON string: 0 for itself, else the letter
// of its short escape, or 'u' for \u00XX.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

// A string as the library writes it (quoted, the bytes that need it escaped, the rest as they
// are), a run of plain bytes at a time; the library decodes every character on the way, which
// made writing a tool's answer, its note's body written twice, most of a short call's time.
void append_json_string(std::string& out, std::string_view s) {
  if (!base::is_valid_utf8(s)) {
    out += library_dump(Json(std::string(s)));  // replaced as the library replaces it
    return;
  }
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char e = kEscapes[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    out += '\\';
    if (e != 'u') {
      out += e;
    } else {
      constexpr std::string_view kHex = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(s[i]);
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

namespace {

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: return append_json_string(out, value.get_ref<const std::string&>());
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    default: out += library_dump(value); return;  // floats in the library's shortest form, binary
  }
}

}  // namespace

std::string dump_compact(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string response_text(const Json& id, RpcResult outcome) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  if (outcome) {
    out["result"] = std::move(*outcome);
  } else {
    out["error"] = Json::object();
    out["error"]["code"] = outcome.error().code;
    out["error"]["message"] = outcome.error().message;
  }
  return dump_compact(out);
}

std::string response_head(const Json& id) {
  // The member order of response_text: jsonrpc, id, result.
  return R"({"jsonrpc":"2.0","id":)" + dump_compact(id) + R"(,"result":)";
}

std::string response_text_with_result(const Json& id, std::string_view result_text) {
  std::string out = response_head(id);
  out.reserve(out.size() + result_text.size() + 1);
  out += result_text;
  out += '}';
  return out;
}

}  // namespace velloran::mcp
