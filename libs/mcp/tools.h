// The MCP tool table and the frame every tool call shares: the call a handler receives, the
// error it may answer, the result wrappers and the lookup of a tool's published description.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mcp/args.h"
#include "mcp/json_rpc.h"

namespace velloran::mcp {

struct McpServer;

// The failure of a tool call, sent as the JSON-RPC error of the response.
struct ToolError {
  int code = kInternalError;
  std::string message;

  static ToolError invalid_params(std::string message) { return {kInvalidParams, std::move(message)}; }
  static ToolError internal(std::string message) { return {kInternalError, std::move(message)}; }
  friend bool operator==(const ToolError&, const ToolError&) = default;
};

// A call result ({"content": [one text item], "isError": false}) or the tool's error.
using ToolOutcome = base::Result<Json, ToolError>;

// What a handler receives.
struct ToolCall {
  std::shared_ptr<McpServer> server;
  std::string name;
  Json arguments;  // null when the request carried none
};

// The result whose single text item is the compact JSON text of `value`.
Json json_result(const Json& value);
// The result whose single text item is `text` itself.
Json text_result(std::string text);

// Reads record R from the call's arguments: -32602 "failed to deserialize parameters: ..."
// when they do not fit.
template <class R>
base::Result<R, ToolError> decode_args(const Json& arguments) {
  auto r = read_args<R>(arguments);
  if (!r) return base::fail(ToolError::invalid_params("failed to deserialize parameters: " + r.error()));
  return std::move(*r);
}

struct ToolEntry {
  std::string_view name;
  std::string_view description;
  std::shared_ptr<const Json> input_schema;
  std::function<ToolOutcome(const ToolCall&)> handler;

  // The Tool object published by tools/list: name, description, inputSchema.
  Json tool_object() const;
};

class ToolTable {
 public:
  explicit ToolTable(std::vector<ToolEntry> entries) : entries_(std::move(entries)) {}
  // The entry whose name equals `name` byte for byte.
  const ToolEntry* find(std::string_view name) const;
  const std::vector<ToolEntry>& entries() const { return entries_; }

 private:
  std::vector<ToolEntry> entries_;
};

// A new table of the 21 tools in registration order.
ToolTable tool_router();
// The one table of the process, built on first use; what every request consults.
const ToolTable& tool_table();

// A copy of the published Tool object of the named tool, or nothing.
std::optional<Json> find_tool(std::string_view name);

}  // namespace velloran::mcp
