#include "mcp/session.h"

#include "base/log.h"

namespace velloran::mcp {

Session::Session(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

RpcResult Session::answer(const Request& request) {
  RpcResult result = guarded(request);
  if (request.method != "initialize") return result;

  std::lock_guard lock(mu_);
  if (initialized_) return result;  // a later initialize is answered as built and changes nothing
  initialized_ = true;
  if (request.params.is_object()) {
    if (auto info = request.params.find("clientInfo"); info != request.params.end()) client_info_ = *info;
    auto asked = request.params.find("protocolVersion");
    if (result && result->is_object() && asked != request.params.end() && asked->is_string()) {
      auto offered = result->find("protocolVersion");
      // Versions are dates written YYYY-MM-DD: a byte-wise smaller text is an older version.
      if (offered != result->end() && offered->is_string() &&
          asked->get_ref<const std::string&>() < offered->get_ref<const std::string&>()) {
        *offered = *asked;
      }
    }
  }
  return result;
}

RpcResult Session::guarded(const Request& request) {
  // A handler that throws answers an internal error; the transport and its other requests go on.
  try {
    return handler_->handle_request(request);
  } catch (const std::exception& e) {
    base::log::error("velloran_mcp", "request handler failed", {{"method", request.method}, {"error", e.what()}});
    return base::fail(RpcError{kInternalError, std::string("internal error: ") + e.what()});
  }
}

std::optional<std::string> Session::handle(const Message& message) {
  switch (message.kind) {
    case Message::Kind::Request: {
      if (const std::string* fixed = fixed_result(message)) return response_text_with_result(message.id, *fixed);
      Request request{message.id, message.method, message.params};
      return response_text(request.id, answer(request));
    }
    case Message::Kind::Invalid: return response_text(message.id, base::fail(message.error));
    case Message::Kind::Notification:
      base::log::debug("velloran_mcp", "notification", {{"method", message.method}});
      return std::nullopt;
    case Message::Kind::Response: return std::nullopt;  // this server sends no requests
  }
  return std::nullopt;
}

const std::string* Session::fixed_result(const Message& message) const {
  // initialize changes the session's state, so it always reaches answer().
  if (message.kind != Message::Kind::Request || message.method == "initialize") return nullptr;
  return handler_->fixed_result(message.method);
}

bool Session::initialized() const {
  std::lock_guard lock(mu_);
  return initialized_;
}

Json Session::client_info() const {
  std::lock_guard lock(mu_);
  return client_info_;
}

}  // namespace velloran::mcp
