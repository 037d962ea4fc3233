// One MCP session as the transports see it: it answers the decoded messages of one client
// with the application's request handler, keeps what the client said in its first
// `initialize` and agrees on the protocol version. The stdio and HTTP services own the bytes;
// this owns the protocol state.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  // The serialised result of a method whose answer is the same on every call, whatever its
  // parameters, kept by the handler for the life of the process so that it is neither rebuilt
  // nor serialised again; nothing when handle_request must answer.
  virtual const std::string* fixed_result(std::string_view /*method*/) const { return nullptr; }
};

class Session {
 public:
  explicit Session(std::shared_ptr<Handler> handler);

  // Answers one message: the response text for a request (and the error for an invalid
  // message), nothing for notifications and responses. Thread-safe.
  std::optional<std::string> handle(const Message& message);

  // The serialised result of a request the handler answers the same way every time (see
  // Handler::fixed_result), or nothing: such a request needs no worker thread.
  const std::string* fixed_result(const Message& message) const;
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
