/*
 * Turns a session's JSON-RPC method name into its answer. Handshake, ping and empty-list methods
 * are answered from constants, while a tool call goes through the shared tool table to that tool's
 * handler, along with the one McpServer held by the session's handler. Failures come back as
 * RpcError values in the RpcResult. The tool list depends on neither session nor parameters, so
 * its serialized text can also be handed out ready-made.
 */
#include "mcp/server.h"

#include <algorithm>

#include "base/log.h"
#include "mcp/tools.h"

namespace velloran::mcp {

// Clients receive this text in the initialize result. It spells out tool names by hand, so
// renaming a tool in the table means editing it here too.
const std::string_view kInstructions =
    "Velloran is a local Markdown notes app. Use these tools to search, read, create, update, delete, rename notes "
    "and manage folders. search_notes supports hybrid / semantic / keyword modes; list_tags shows the tag "
    "vocabulary; resolve_note turns a title/[[wikilink]] into a path; note_links navigates backlinks/outgoing "
    "links. Prefer edit_note (exact-match replace) or append_note over update_note for small changes — they avoid "
    "resending the whole body. Paths are relative to the Velloran root; note paths must end with .md.";

namespace {

// For key "prompts" this gives {"prompts": []}: a client that asks gets an empty list instead of a
// method-not-found error.
Json empty_list_result(const char* key) {
  Json r = Json::object();
  r[key] = Json::array();
  return r;
}

// Sorts pointers, so the table keeps its own order and no entry is copied. Starting from
// Json::array() keeps `tools` an array even if the table is empty.
RpcResult tools_list() {
  std::vector<const ToolEntry*> sorted;
  for (const auto& e : tool_table().entries()) sorted.push_back(&e);
  // Byte order of the names: std::string_view compares as unsigned bytes, a prefix first.
  std::sort(sorted.begin(), sorted.end(), [](const ToolEntry* a, const ToolEntry* b) { return a->name < b->name; });
  Json tools = Json::array();
  for (const ToolEntry* e : sorted) tools.push_back(e->tool_object());
  Json r = Json::object();
  r["tools"] = std::move(tools);
  return r;
}

// A tool that declares task support may run as a task; no tool here declares one.
bool allows_tasks(const Json& tool) {
  auto exec = tool.find("execution");
  if (exec == tool.end() || !exec->is_object()) return false;
  auto support = exec->find("taskSupport");
  return support != exec->end() && (*support == "optional" || *support == "required");
}

// Validates the request shape and the tool name first, so a malformed call or an unknown tool
// fails before the lock state is refreshed or a handler runs.
RpcResult tools_call(const McpHandler& handler, const Json& params) {
  if (!params.is_object()) return base::fail(RpcError{kInvalidParams, "invalid params: expected an object"});
  auto name_it = params.find("name");
  if (name_it == params.end() || !name_it->is_string()) {
    return base::fail(RpcError{kInvalidParams, "invalid params: missing field `name`"});
  }
  const std::string& name = name_it->get_ref<const std::string&>();
  auto task = params.find("task");
  // An explicit null counts as absent: "task": null runs as an ordinary call, while "task": {}
  // asks for a task.
  const bool wants_task = task != params.end() && !task->is_null();

  if (wants_task) {
    if (auto tool = find_tool(name)) {
      if (!allows_tasks(*tool)) {
        return base::fail(RpcError{kInvalidParams, "Tool does not support task-based invocation"});
      }
    } else {
      base::log::info("velloran_mcp", "Enqueueing task for tool call: " + name);
      return base::fail(RpcError{kInternalError, "Task processing not implemented"});
    }
  }

  const ToolEntry* entry = tool_table().find(name);
  if (!entry) return base::fail(RpcError{kInvalidParams, "tool not found"});

  // Locks recorded in the vault's lock state since the last call hold for this one.
  if (auto fresh = refresh_lock_state(*handler.server()); !fresh) {
    // A failed refresh ends the call here, so no handler runs against locks that could not be
    // brought up to date.
    return base::fail(RpcError{fresh.error().code, std::move(fresh.error().message)});
  }
  ToolCall call;
  call.server = handler.server();
  call.name = name;
  // Passed on without a type check; when the key is missing, `call.arguments` keeps its default
  // value.
  if (auto args = params.find("arguments"); args != params.end()) call.arguments = *args;
  ToolOutcome outcome = entry->handler(call);
  // The handler's own error code and message reach the client unchanged.
  if (!outcome) return base::fail(RpcError{outcome.error().code, std::move(outcome.error().message)});
  return std::move(*outcome);
}

}  // namespace

Json server_info() {
  Json r = Json::object();
  r["protocolVersion"] = kProtocolVersion;
  r["capabilities"] = Json::object({{"tools", Json::object()}});
  r["serverInfo"] = Json::object({{"name", kImplementationName}, {"version", kImplementationVersion}});
  r["instructions"] = kInstructions;
  return r;
}

// Method names match exactly, including case. An unmatched one is returned as the error message.
RpcResult dispatch_request(const McpHandler& handler, const Request& request) {
  const std::string& m = request.method;
  if (m == "initialize") return server_info();
  if (m == "ping") return Json::object();
  if (m == "completion/complete") {
    Json r = Json::object();
    r["completion"] = Json::object({{"values", Json::array()}});
    return r;
  }
  if (m == "prompts/list") return empty_list_result("prompts");
  if (m == "resources/list") return empty_list_result("resources");
  if (m == "resources/templates/list") return empty_list_result("resourceTemplates");
  if (m == "tools/list") return tools_list();
  if (m == "tools/call") return tools_call(handler, request.params);
  // logging/setLevel, prompts/get, resources/read|subscribe|unsubscribe, tasks/* and anything
  // unknown: not offered.
  return base::fail(RpcError{kMethodNotFound, m});
}

RpcResult McpHandler::handle_request(const Request& request) { return dispatch_request(*this, request); }

// The pointer refers to a function-local static, so it stays valid after the call, and concurrent
// first callers wait for a single initialization. Null means the method has no prepared text.
const std::string* McpHandler::fixed_result(std::string_view method) const {
  // The tool table never changes while the process runs: its 17 KB answer is built once.
  if (method == "tools/list") {
    static const std::string text = dump_compact(*tools_list());
    return &text;
  }
  return nullptr;
}

}  // namespace velloran::mcp
