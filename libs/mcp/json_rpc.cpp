#include "mcp/json_rpc.h"

#include "base/json.h"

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

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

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
