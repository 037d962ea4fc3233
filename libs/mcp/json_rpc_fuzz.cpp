// Fuzzes the JSON-RPC framing and the argument readers with arbitrary message text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/args.h"
#include "mcp/json_rpc.h"
#include "mcp/server.h"
#include "mcp/session.h"

using namespace velloran::mcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The session is static, so an input runs on whatever state earlier inputs left in it.
  static Session session(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Message m = parse_message(text);
  (void)session.handle(m);
  // The readers run on any params object, whatever the message's kind or method, so a reader also
  // meets arguments meant for another tool.
  if (m.params.is_object()) {
    (void)read_args<SearchArgs>(m.params);
    (void)read_args<CreateArgs>(m.params);
    (void)read_args<DiffArg>(m.params);
  }
  return 0;
}
