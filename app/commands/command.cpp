/*
 * Checks JSON arguments against the types declared in the command table and gives a command body
 * typed access to them. The decode_primitive specializations turn one JSON value into a C++ value
 * or an error text, and check_value walks a declared type recursively with them at its leaves.
 * CommandCall compares each request with the command's signature before it looks into the call's
 * payload. check_value returns bad input as an error, while CommandCall panics when body, table
 * and payload disagree.
 */
#include "app/commands/command.h"

#include <fmt/format.h>

#include "base/panic.h"

namespace velloran::app::commands {

namespace {

// Flattens the reader's error into text, so the decoders built on it share the std::string error
// that check_value and CommandCall::arg pass on.
template <class T, class F>
base::Result<T, std::string> from_base(F read, const base::Json& value) {
  auto r = read(value);
  if (!r) return base::fail(r.error().to_string());
  return static_cast<T>(*r);
}

}  // namespace

template <>
base::Result<std::string, std::string> decode_primitive<std::string>(const base::Json& value) {
  return from_base<std::string>(base::json_string, value);
}
template <>
base::Result<bool, std::string> decode_primitive<bool>(const base::Json& value) {
  return from_base<bool>(base::json_bool, value);
}
template <>
base::Result<std::int32_t, std::string> decode_primitive<std::int32_t>(const base::Json& value) {
  return from_base<std::int32_t>(base::json_i32, value);
}
template <>
base::Result<std::uint32_t, std::string> decode_primitive<std::uint32_t>(const base::Json& value) {
  return from_base<std::uint32_t>(base::json_u32, value);
}
template <>
base::Result<double, std::string> decode_primitive<double>(const base::Json& value) {
  return from_base<double>(base::json_f64, value);
}
template <>
base::Result<float, std::string> decode_primitive<float>(const base::Json& value) {
  // Narrowing from double rounds to float precision, so 0.1 arrives as the nearest float. The
  // error names f32, the declared type.
  if (!value.is_number()) return base::fail(invalid_type_text(value, "f32"));
  return static_cast<float>(value.get<double>());
}

base::Result<void, std::string> check_value(const base::Json& value, const TypeExpr& type, const TypeTable& types) {
  // Keeps only success or the error text; CommandCall::arg decodes the value again when the body
  // asks for it.
  auto done = [](auto r) -> base::Result<void, std::string> {
    if (!r) return base::fail(std::move(r.error()));
    return {};
  };
  switch (type.kind) {
    case TypeExpr::Kind::Primitive:
      switch (type.primitive) {
        case Primitive::Text: return done(decode_primitive<std::string>(value));
        case Primitive::Bool: return done(decode_primitive<bool>(value));
        case Primitive::I32: return done(decode_primitive<std::int32_t>(value));
        case Primitive::U32: return done(decode_primitive<std::uint32_t>(value));
        case Primitive::F32: return done(decode_primitive<float>(value));
        case Primitive::F64: return done(decode_primitive<double>(value));
        default: break;
      }
      break;
    case TypeExpr::Kind::Nullable:
      if (value.is_null()) return {};
      // For a nullable list of I32, [1, "a"] is not null and goes on to the List case, where 1
      // passes and "a" returns the error.
      return check_value(value, type.items.at(0), types);
    case TypeExpr::Kind::List:
      if (!value.is_array()) return base::fail(invalid_type_text(value, "a sequence"));
      for (const auto& item : value) {
        if (auto r = check_value(item, type.items.at(0), types); !r) return r;
      }
      return {};
    case TypeExpr::Kind::Reference: {
      const NamedType* def = types.find(type.reference.name);
      // Only references to enums can be checked: an unknown name or another kind of definition
      // ends in the panic below, whatever the value.
      if (def && def->body.kind == TypeExpr::Kind::Enum) {
        std::vector<std::string_view> names;
        for (const auto& v : def->body.variants) names.push_back(v.name);
        return done(read_variant(value, def->name, names));
      }
      break;
    }
    default:
      break;
  }
  // The table declares no argument of another kind.
  base::panic("no argument check for this declared type");
}

// The signature is kept as a pointer, so it must outlive the call.
CommandCall::CommandCall(shell::Invoke invoke, shell::AppHandle app, const CommandSignature& signature)
    : invoke_(std::move(invoke)), app_(std::move(app)), signature_(&signature) {}

const base::Json* CommandCall::raw_arg(std::string_view declared_name, bool optional) const {
  bool declared = false;
  for (const auto& a : signature_->args) {
    if (a.name != declared_name) continue;
    declared = true;
    // Optionality must agree both ways: reading a required argument as std::optional panics just
    // as reading a nullable one as plain T does.
    if ((a.type.kind == TypeExpr::Kind::Nullable) != optional) {
      wrong_arg(declared_name, optional ? "read as optional but declared required" : "read as required but declared optional");
    }
  }
  if (!declared) wrong_arg(declared_name, "not an argument of the command");
  const std::string key = arg_key(declared_name);
  auto raw = optional ? invoke_.optional_arg(key) : invoke_.required_arg(key);
  // Tests the lookup's result, not the pointer in it; a null pointer for an absent optional
  // argument passes through to arg().
  if (!raw) wrong_arg(declared_name, raw.error());
  return *raw;
}

void CommandCall::wrong_arg(std::string_view declared_name, const std::string& problem) const {
  base::panic(fmt::format("command {}: argument {}: {}", name(), declared_name, problem));
}

AppState& CommandCall::state() const {
  AppState* state = app_.try_state<AppState>();
  if (state == nullptr) base::panic(fmt::format("command {}: the application state is not managed", name()));
  return *state;
}

EmbedEngine& CommandCall::engine() const {
  SharedEmbedEngine* engine = app_.try_state<SharedEmbedEngine>();
  // The managed object is itself a handle, so both a missing handle and an empty one must be ruled
  // out before the double dereference.
  if (engine == nullptr || !*engine) base::panic(fmt::format("command {}: the embed engine is not managed", name()));
  return **engine;
}

}  // namespace velloran::app::commands
