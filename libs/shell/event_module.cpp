/*
 * Answers a page's request to emit an event. The arguments are checked first, then the event goes
 * through the application handle, and the call is resolved with null or rejected with a text. The
 * handle arrives in initialize(), which must run before the first emit is handled.
 */
#include "shell/event_module.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace velloran::shell {
namespace {

class EventModule final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  base::Result<void, std::string> initialize(AppHandle app, const base::Json&) override {
    app_ = std::move(app);
    return {};
  }

  bool handle(std::string_view command, Invoke call) override {
    // False means the command is not this module's and the call is left unanswered. Every later
    // path answers the call once and returns true, the rejections by way of the comma operator.
    if (command != "emit") return false;
    const auto event = call.required_arg("event");
    if (!event) return call.reject(event.error()), true;
    // The type test comes first because get_ref() requires the value to be a string.
    if (!(*event)->is_string() || !is_valid_event_name((*event)->get_ref<const std::string&>())) {
      return call.reject(invalid_args_text("event", "plugin:event|emit",
                                           "Event name must include only alphanumeric characters, `-`, `/`, `:` "
                                           "and `_`.")),
             true;
    }
    const auto payload = call.optional_arg("payload");
    if (!payload) return call.reject(payload.error()), true;
    // A missing payload is sent as JSON null.
    const base::Json value = *payload ? **payload : base::Json(nullptr);
    if (auto sent = app_->emit((*event)->get<std::string>(), value); !sent) return call.reject(sent.error()), true;
    call.resolve(nullptr);
    return true;
  }

 private:
  std::optional<AppHandle> app_;
};

}  // namespace

bool is_valid_event_name(std::string_view name) {
  // Taking bytes as unsigned char and comparing ASCII ranges keeps the result independent of the
  // locale. The UTF-8 bytes of "ä" lie above 127 and are refused.
  const auto allowed = [](unsigned char c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
  };
  // all_of is true for an empty range, so the empty name needs its own test.
  return !name.empty() && std::ranges::all_of(name, allowed);
}

std::unique_ptr<Plugin> make_event_module() { return std::make_unique<EventModule>(); }

}  // namespace velloran::shell
