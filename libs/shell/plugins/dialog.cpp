/*
 * Turns a plugin call into a native dialog and the user's choice back into the call's answer.
 * handle() has dialog_request() check the arguments, then shows the dialog through the app handle
 * and passes the call along in a callback, which answers it. initialize() must run first, since
 * the app handle is empty until then. Argument problems gather in a Fields object, whose error has
 * to be checked before the request is used.
 */
#include "shell/plugins/dialog.h"

#include <optional>

#include <fmt/format.h>

namespace velloran::shell {
namespace {

using base::Json;

// Reads the fields of one arguments object, keeping the first problem.
class Fields {
 public:
  // Keeps a view and a pointer, so both arguments must outlive it. A null object is allowed and
  // makes every lookup come back empty, which gives a call without options its defaults.
  Fields(std::string_view command, const Json* object) : command_(command), object_(object) {}

  const Json* get(std::string_view key, Json::value_t type, std::string_view what) {
    if (object_ == nullptr || !object_->is_object()) return nullptr;
    const auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return nullptr;
    // The JSON library gives parsed non-negative integers a type of their own, number_unsigned;
    // is_number_integer() accepts both kinds.
    const bool fits = it->type() == type || (type == Json::value_t::number_integer && it->is_number_integer());
    if (!fits && !error_) {
      error_ = invalid_args_text(key, fmt::format("plugin:dialog|{}", command_), fmt::format("expected {}", what));
    }
    return fits ? &*it : nullptr;
  }
  // Empty for an absent key, a null and a wrong type alike; only error() tells the last apart.
  std::optional<std::string> text(std::string_view key) {
    const Json* v = get(key, Json::value_t::string, "a string");
    return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
  }
  bool flag(std::string_view key, bool fallback) {
    const Json* v = get(key, Json::value_t::boolean, "a boolean");
    return v ? v->get<bool>() : fallback;
  }
  void fail(std::string_view key, std::string_view what) {
    if (!error_) {
      error_ = invalid_args_text(key, fmt::format("plugin:dialog|{}", command_), what);
    }
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::string_view command_;
  const Json* object_;
  std::optional<std::string> error_;
};

std::vector<FileFilter> read_filters(Fields& f) {
  std::vector<FileFilter> filters;
  const Json* list = f.get("filters", Json::value_t::array, "a list of filters");
  if (list == nullptr) return filters;
  for (const Json& item : *list) {
    FileFilter filter;
    // contains() comes first because operator[] on a const object requires the key to exist.
    const bool named = item.is_object() && item.contains("name") && item["name"].is_string();
    const bool listed = item.is_object() && item.contains("extensions") && item["extensions"].is_array();
    if (!named || !listed) {
      f.fail("filters", "a filter is {name: string, extensions: string[]}");
      return {};
    }
    filter.name = item["name"].get<std::string>();
    for (const Json& e : item["extensions"]) {
      if (!e.is_string()) {
        f.fail("filters", "a filter's extensions are strings");
        return {};
      }
      filter.extensions.push_back(e.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  base::Result<void, std::string> initialize(AppHandle app, const Json&) override {
    app_ = std::move(app);
    return {};
  }

  bool handle(std::string_view command, Invoke call) override {
    if (command != "open" && command != "save" && command != "message") return false;
    const Json* args = std::get_if<Json>(&call.body());
    if (args == nullptr) {
      call.reject(bytes_payload_text(fmt::format("plugin:dialog|{}", command), command == "message" ? "message" : "options"));
      return true;
    }
    auto request = dialog_request(command, *args);
    // True even though the arguments were bad: the call has been answered, so the shell must not
    // add its not-found text.
    if (!request) return call.reject(request.error()), true;
    request->parent = call.caller().window_label;
    // This and the kind are copied out because the request is moved away in the call below.
    const bool multiple = request->kind == DialogRequest::Kind::Open && request->multiple;
    const auto kind = request->kind;
    // The captured copy keeps the call open until the dialog is answered. If the callback is
    // destroyed without running, releasing the last copy answers with a failure.
    app_->show_dialog(std::move(*request), [call, kind, multiple](DialogAnswer answer) {
      if (kind == DialogRequest::Kind::Message) {
        call.resolve(answer.confirmed);
      } else if (!answer.confirmed || answer.paths.empty()) {
        call.resolve(nullptr);
      } else if (multiple) {
        // Depends on the request and not on the count: one path picked with multiple set still
        // gives a list, ["/x"].
        call.resolve(answer.paths);
      } else {
        call.resolve(answer.paths.front());
      }
    });
    return true;
  }

 private:
  std::optional<AppHandle> app_;
};

}  // namespace

base::Result<DialogRequest, std::string> dialog_request(std::string_view command, const Json& args) {
  DialogRequest r;
  if (command == "message") {
    r.kind = DialogRequest::Kind::Message;
    Fields f(command, &args);
    const auto message = f.text("message");
    // Only a missing message is reported here. With {"message": 3} the error is already set, so
    // reading goes on and the check at the end returns "expected a string".
    if (!message && !f.error()) {
      return base::fail(invalid_args_text("message", "plugin:dialog|message",
                                          missing_key_text("plugin:dialog|message", "message")));
    }
    r.message = message.value_or("");
    r.title = f.text("title").value_or("");
    if (const auto kind = f.text("kind")) {
      if (*kind == "info") {
        r.level = DialogRequest::Level::Info;
      } else if (*kind == "warning") {
        r.level = DialogRequest::Level::Warning;
      } else if (*kind == "error") {
        r.level = DialogRequest::Level::Error;
      } else {
        f.fail("kind", "expected \"info\", \"warning\" or \"error\"");
      }
    }
    if (const auto buttons = f.text("buttons")) {
      if (*buttons == "Ok") {
        r.buttons = DialogRequest::Buttons::Ok;
      } else if (*buttons == "OkCancel") {
        r.buttons = DialogRequest::Buttons::OkCancel;
      } else if (*buttons == "YesNo") {
        r.buttons = DialogRequest::Buttons::YesNo;
      } else {
        f.fail("buttons", "expected \"Ok\", \"OkCancel\" or \"YesNo\"");
      }
    }
    r.ok_label = f.text("okButtonLabel");
    r.cancel_label = f.text("cancelButtonLabel");
    if (f.error()) return base::fail(*f.error());
    return r;
  }

  // Any name but "open" becomes a save dialog here; handle() lets only the three known names
  // through.
  r.kind = command == "open" ? DialogRequest::Kind::Open : DialogRequest::Kind::Save;
  Fields top(command, &args);
  const Json* options = top.get("options", Json::value_t::object, "an object");
  // Must come before the options are read: a wrong-typed value such as "all" also yields a null
  // pointer, which would pass for no options.
  if (top.error()) return base::fail(*top.error());
  Fields f(command, options);
  r.title = f.text("title").value_or("");
  r.default_path = f.text("defaultPath");
  r.filters = read_filters(f);
  r.can_create_directories = f.flag("canCreateDirectories", true);
  // For save these two keys are not read, so they have no effect and raise no error.
  if (r.kind == DialogRequest::Kind::Open) {
    r.multiple = f.flag("multiple", false);
    r.directory = f.flag("directory", false);
  }
  if (f.error()) return base::fail(*f.error());
  return r;
}

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace velloran::shell
