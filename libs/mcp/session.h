// One MCP session as the transports see it: it answers the decoded messages of one client
// with the application's request handler, keeps what the client said in its first
// `initialize` and agrees on the protocol version. The stdio and HTTP services own the bytes;
// this owns the protocol state.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/json_rpc.h"

namespace velloran::mcp {

struct Request {
  Json id;
  std::string method;
  Json params;  // null when the request has none
};

// The application side of a session: answers every request with a result or an error.
// Called from several threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual RpcResult handle_request(const Request& request) = 0;
};

class Session {
 public:
  explicit Session(std::shared_ptr<Handler> handler);

  // Answers one message: the response text for a request (and the error for an invalid
  // message), nothing for notifications and responses. Thread-safe.
  std::optional<std::string> handle(const Message& message);

  // The answer to one request, with the opening `initialize` adjusted to the version the
  // client asked for when that one is older.
  RpcResult answer(const Request& request);

  // True once an `initialize` request has been answered.
  bool initialized() const;
  // The client information of the first `initialize`, null before.
  Json client_info() const;

 private:
  RpcResult guarded(const Request& request);

  std::shared_ptr<Handler> handler_;
  mutable std::mutex mu_;
  bool initialized_ = false;
  Json client_info_;
};

}  // namespace velloran::mcp
