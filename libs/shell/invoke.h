// The command bridge's call record: what a page asked for (a command key and a JSON or raw-byte
// payload), who asked (window, web view, page URL), and the means to answer it exactly once.
//
// The shell hands every call that passes the permission check to a plugin ("plugin:NAME|CMD")
// or to the application's invoke handler; the receiver answers it now or moves it into a task
// that answers later. The answer goes back to the calling page through the backend. A call
// whose every copy is released without an answer is answered with a failure, so a page never
// waits forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/acl.h"

namespace velloran::shell {

using Bytes = std::vector<std::uint8_t>;

// A payload: a JSON value (the arguments as an object under camelCase keys) or raw bytes.
using InvokeBody = std::variant<base::Json, Bytes>;

// Where a call comes from.
struct CallerContext {
  std::string window_label;
  std::string webview_label;
  std::string url;  // the calling page's URL or origin ("velloran://localhost/index.html")
};

// An answer: success or failure, each with a JSON value or raw bytes. The shell's own failures
// are JSON strings; the program's are its error objects.
struct InvokeResponse {
  bool ok = true;
  InvokeBody body;

  static InvokeResponse success(base::Json value) { return {true, std::move(value)}; }
  static InvokeResponse failure(base::Json value) { return {false, std::move(value)}; }
};

using ReplyFn = std::function<void(InvokeResponse)>;

// The answering side of one call; copies share it, the first answer wins.
class Responder {
 public:
  Responder(std::string command, ReplyFn reply);

  // Each returns false (and sends nothing) when the call was already answered.
  bool resolve(base::Json value) const;
  bool resolve_bytes(Bytes bytes) const;
  bool reject(base::Json value) const;
  bool respond(InvokeResponse response) const;

  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One front-end call.
struct InvokeRequest {
  std::string command;
  InvokeBody body;
  CallerContext caller;
  // When the call reached the shell; the shell stamps it when it is left unset. A backend that
  // reads and decodes the body before it hands the call over sets it as the request arrives.
  std::chrono::steady_clock::time_point received{};
};

class Invoke {
 public:
  Invoke(InvokeRequest request, Responder responder, std::vector<CommandGrant> grants = {});

  const std::string& command() const { return request_.command; }
  const InvokeBody& body() const { return request_.body; }
  const CallerContext& caller() const { return request_.caller; }
  // For a plugin call: the grants that allowed it. Empty for application commands.
  const std::vector<CommandGrant>& grants() const { return grants_; }
  const Responder& responder() const { return responder_; }

  bool resolve(base::Json value) const { return responder_.resolve(std::move(value)); }
  bool reject(base::Json value) const { return responder_.reject(std::move(value)); }

  // The argument under `key` for a required argument. Fails with the shell's texts: a missing
  // key (or a payload that is not an object) gives "invalid args `key` for command `cmd`:
  // command cmd missing required key key"; a bytes payload names that instead.
  base::Result<const base::Json*, std::string> required_arg(std::string_view key) const;
  // The argument under `key` for an optional argument: nullptr when absent or null. Fails only
  // for a bytes payload.
  base::Result<const base::Json*, std::string> optional_arg(std::string_view key) const;
  // The id of the channel under `key`, an optional argument: a page hands a channel over as the
  // text "__CHANNEL__:<id>" and hears its messages as the DOM event "velloran:channel" on
  // `window`, whose detail is {id, message}. Nothing when absent or null.
  base::Result<std::optional<std::uint64_t>, std::string> channel_arg(std::string_view key) const;

 private:
  InvokeRequest request_;
  Responder responder_;
  std::vector<CommandGrant> grants_;
};

// The application's handler of every call that does not name a plugin command. Returns true
// when it knows the command and has taken the call over (it answers it now or later), false
// for a name it does not know (the shell then answers with its not-found text).
using InvokeHandler = std::function<bool(Invoke)>;

// The shell's own texts, as the front end sees them.
std::string command_not_found_text(std::string_view command);  // "Command {} not found"
std::string command_not_allowed_text(std::string_view command);
std::string unanswered_text(std::string_view command);
// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
// "command {} missing required key {}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {} expected a value for key {} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);
// "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command"
std::string state_not_managed_text(std::string_view field, std::string_view command);

// A call's payload as it arrives over HTTP (the bridge's scheme): "application/octet-stream"
// is raw bytes; anything else is JSON read strictly (an empty body is JSON null).
base::Result<InvokeBody, std::string> invoke_body_from_http(std::string_view content_type, std::string_view body);

}  // namespace velloran::shell
