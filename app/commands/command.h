// What a command body works with: the call with its arguments already checked against the
// command table, typed access to them, the hidden arguments, and the answer.
//
// A body is a plain function `Reply name(CommandCall&)` in its group's file. It reads its
// arguments with `call.arg<T>("declared_name")` (the table has checked them before the body
// runs, so the shell's decoding errors are the same for every command), and answers with
// `ok(value)` or an IpcError:
//
//   Reply note_read(CommandCall& call) {
//     const auto id = call.arg<std::string>("id");
//     auto vault = open_vault_handle(call.state());
//     if (!vault) return base::fail(vault.error());
//     ...
//     return ok(NoteContent{...});
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/type_model.h"
#include "app/commands/types.h"
#include "app/embed_engine.h"
#include "app/ipc_error.h"
#include "app/state.h"
#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace velloran::app::commands {

// The answer of a command body: its result as JSON, or its error.
using Reply = base::Result<base::Json, IpcError>;

template <class T>
Reply ok(const T& value) {
  return to_json(value);
}

// One JSON value read as a type of the command interface; the error is the decoder's message
// ("invalid type: integer `5`, expected a string").
template <class T>
base::Result<T, std::string> decode_primitive(const base::Json& value);  // text, bool, int32, uint32, float32, float64

template <class T>
base::Result<T, std::string> decode_value(const base::Json& value) {
  if constexpr (is_optional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = decode_value<typename T::value_type>(value);
    if (!inner) return base::fail(std::move(inner.error()));
    return T(std::move(*inner));
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_array()) return base::fail(invalid_type_text(value, "a sequence"));
    T out;
    for (const auto& item : value) {
      auto element = decode_value<typename T::value_type>(item);
      if (!element) return base::fail(std::move(element.error()));
      out.push_back(std::move(*element));
    }
    return out;
  } else if constexpr (std::is_same_v<T, NoteSort>) {
    return parse_note_sort(value);
  } else {
    return decode_primitive<T>(value);
  }
}

// The same against a declared type of the table (what the dispatcher checks every argument
// with).
base::Result<void, std::string> check_value(const base::Json& value, const TypeExpr& type, const TypeTable& types);

class CommandCall {
 public:
  CommandCall(shell::Invoke invoke, shell::AppHandle app, const CommandSignature& signature);

  const std::string& name() const { return signature_->name; }
  const shell::Invoke& invoke() const { return invoke_; }
  const shell::AppHandle& app() const { return app_; }

  // The argument declared as `declared_name` in the table, read as T (std::optional<T> for an
  // argument that may be null or absent). Asking for an argument or a type the table does not
  // declare is a programmer error.
  template <class T>
  T arg(std::string_view declared_name) const;

  // The hidden argument "state"; checked to be managed before the body runs.
  AppState& state() const;
  // The hidden argument "engine"; checked the same way.
  EmbedEngine& engine() const;

 private:
  const base::Json* raw_arg(std::string_view declared_name, bool optional) const;
  [[noreturn]] void wrong_arg(std::string_view declared_name, const std::string& problem) const;

  shell::Invoke invoke_;
  shell::AppHandle app_;
  const CommandSignature* signature_;
};

template <class T>
T CommandCall::arg(std::string_view declared_name) const {
  // Null for an optional argument that is absent; never null for a required one.
  const base::Json* raw = raw_arg(declared_name, is_optional<T>::value);
  if constexpr (is_optional<T>::value) {
    if (raw == nullptr) return std::nullopt;
  }
  auto value = decode_value<T>(*raw);
  if (!value) wrong_arg(declared_name, value.error());
  return std::move(*value);
}

}  // namespace velloran::app::commands
