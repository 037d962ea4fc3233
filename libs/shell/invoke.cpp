/*
 * Holds the answering side of a front-end call, the readers of its arguments and the shell's error
 * texts. Copies of a Responder share one State, and the first of them to send takes the reply
 * callback; the State's destructor sends a failure when nobody did. The argument readers return
 * pointers into the request's JSON payload, so these stay good only while that Invoke lives.
 * Turning an HTTP body into a payload is separate and needs no Invoke.
 */
#include "shell/invoke.h"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

namespace velloran::shell {

struct Responder::State {
  std::string command;
  ReplyFn reply;
  mutable std::mutex mu;
  bool answered = false;

  // Claims the answer under the lock and calls back after releasing it. The mutex is not
  // recursive, so a callback that asked answered() while it was held would deadlock. True means
  // this caller was first, even when the reply function is empty.
  bool send(InvokeResponse response) {
    ReplyFn fn;
    {
      std::lock_guard lock(mu);
      if (answered) return false;
      answered = true;
      fn = std::move(reply);
    }
    if (fn) fn(std::move(response));
    return true;
  }

  // No lock is taken: the last shared pointer is gone, so no other thread can be in send(). The
  // reply runs inside a destructor here, so an exception that left it would end the program.
  ~State() {
    // The last copy went away unanswered: the page must not wait for ever.
    if (!answered && reply) reply(InvokeResponse::failure(unanswered_text(command)));
  }
};

Responder::Responder(std::string command, ReplyFn reply) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->reply = std::move(reply);
}

// These are const because they change the shared State and not the pointer to it, so a lambda that
// captured a call by copy can still answer.
bool Responder::resolve(base::Json value) const { return state_->send(InvokeResponse::success(std::move(value))); }
bool Responder::resolve_bytes(Bytes bytes) const { return state_->send(InvokeResponse{true, std::move(bytes)}); }
bool Responder::reject(base::Json value) const { return state_->send(InvokeResponse::failure(std::move(value))); }
bool Responder::respond(InvokeResponse response) const { return state_->send(std::move(response)); }

bool Responder::answered() const {
  std::lock_guard lock(state_->mu);
  return state_->answered;
}

Invoke::Invoke(InvokeRequest request, Responder responder, std::vector<CommandGrant> grants)
    : request_(std::move(request)), responder_(std::move(responder)), grants_(std::move(grants)) {}

base::Result<const base::Json*, std::string> Invoke::required_arg(std::string_view key) const {
  auto v = optional_arg(key);
  // A bytes payload has failed here already, so the std::get below cannot throw.
  if (!v) return v;
  if (*v != nullptr) return v;
  // A key present with null is still "present" for a required argument: its decoder reports
  // the wrong type. Only an absent key is missing.
  const auto& json = std::get<base::Json>(request_.body);
  if (json.is_object()) {
    if (const auto it = json.find(std::string(key)); it != json.end()) return &*it;
  }
  return base::fail(invalid_args_text(key, command(), missing_key_text(command(), key)));
}

base::Result<const base::Json*, std::string> Invoke::optional_arg(std::string_view key) const {
  if (!std::holds_alternative<base::Json>(request_.body)) {
    return base::fail(invalid_args_text(key, command(), bytes_payload_text(command(), key)));
  }
  const auto& json = std::get<base::Json>(request_.body);
  if (!json.is_object()) return nullptr;
  const auto it = json.find(std::string(key));
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Result<std::optional<std::uint64_t>, std::string> Invoke::channel_arg(std::string_view key) const {
  auto v = optional_arg(key);
  if (!v) return base::fail(std::move(v.error()));
  if (*v == nullptr) return std::optional<std::uint64_t>();
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  const auto* text = (*v)->is_string() ? &(*v)->get_ref<const std::string&>() : nullptr;
  std::uint64_t id = 0;
  // "__CHANNEL__:42" gives 42. The bare prefix, "__CHANNEL__:4x" (parsing stops before the x), a
  // minus sign and a number beyond 64 bits all end in the error below.
  if (text != nullptr && text->starts_with(kPrefix) && text->size() > kPrefix.size()) {
    const char* first = text->data() + kPrefix.size();
    const char* last = text->data() + text->size();
    if (const auto [end, ec] = std::from_chars(first, last, id); ec == std::errc() && end == last) return id;
  }
  return base::fail(invalid_args_text(key, command(), "invalid type: expected a channel"));
}

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string command_not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by the front end's permissions", command);
}

std::string unanswered_text(std::string_view command) {
  return fmt::format("Command {} ended without an answer", command);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// Takes the command before the key, the reverse of invalid_args_text. All are string views, so the
// compiler does not notice a swap.
std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command);
}

base::Result<InvokeBody, std::string> invoke_body_from_http(std::string_view content_type, std::string_view body) {
  // Parameters after ";" (a charset) do not change the kind.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  // Tested before the empty check, so an empty octet-stream body stays an empty byte list and does
  // not become null.
  if (type == "application/octet-stream") return InvokeBody{Bytes(body.begin(), body.end())};
  if (body.empty()) return InvokeBody{base::Json(nullptr)};
  auto json = base::parse_json_strict(body);
  if (!json) return base::fail(fmt::format("invalid call payload: {}", json.error().to_string()));
  return InvokeBody{std::move(*json)};
}

}  // namespace velloran::shell
