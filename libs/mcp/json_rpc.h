// JSON-RPC 2.0 framing of the MCP server: reading one message into its kind (request,
// notification, response or something invalid) and writing results and errors back.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velloran::mcp {

// Every JSON value of the MCP layer keeps object members in insertion order.
using Json = nlohmann::ordered_json;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// A JSON-RPC error as sent to the peer: a code and a message, never a data member.
struct RpcError {
  int code = kInternalError;
  std::string message;

  friend bool operator==(const RpcError&, const RpcError&) = default;
};

using RpcResult = base::Result<Json, RpcError>;

struct Message {
  enum class Kind { Request, Notification, Response, Invalid };
  Kind kind = Kind::Invalid;
  Json id;             // requests and responses; null otherwise
  std::string method;  // requests and notifications
  Json params;         // null when absent
  RpcError error;      // Invalid: what to answer (with `id` when one could be read)
};

// Classifies a parsed JSON value as one JSON-RPC message. Batches (arrays) are not accepted.
Message classify_message(Json value);

// Parses the text of one message; unreadable JSON gives an Invalid message with -32700.
Message parse_message(std::string_view text);

// Compact JSON text: no spaces, members in insertion order, non-ASCII characters unescaped,
// control characters escaped; invalid UTF-8 in a string is replaced rather than thrown on.
std::string dump_compact(const Json& value);

// Appends `text` as a JSON string, as dump_compact writes it.
void append_json_string(std::string& out, std::string_view text);

// The text of the response to request `id`: {"jsonrpc","id","result"} or {"jsonrpc","id","error"}.
std::string response_text(const Json& id, RpcResult outcome);
// The same with a result already serialised (compact JSON text, used as it is): the text is
// response_head(id), the result and "}".
std::string response_text_with_result(const Json& id, std::string_view result_text);
std::string response_head(const Json& id);

}  // namespace velloran::mcp
