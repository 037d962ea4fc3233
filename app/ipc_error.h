// The error of every command of the front end: {kind, message, retriable}, and the conversions
// of the lower layers' errors into it.
//
// `retriable` is true only for a failing file step written out in a command's own body (kind
// "Io") and for a failed graph load ("Graph"); everything converted from a core or database
// error is not retriable.
#pragma once

#include <ostream>
#include <string>

#include "app/commands/type_model.h"
#include "base/json.h"
#include "core/db/sqlite.h"
#include "core/error.h"

namespace velloran::app {

struct IpcError {
  std::string kind;
  std::string message;
  bool retriable = false;

  static const RecordInfo<IpcError>& describe();
  bool operator==(const IpcError&) const = default;
};

// For test failure messages.
void PrintTo(const IpcError& error, std::ostream* out);

// {"Sql", the database layer's own text (no prefix), false}.
IpcError ipc_error_from_sql(const core::db::SqlError& error);

// The kind named after the variant (both TOML variants give "Toml"), the core error's display
// text, not retriable.
IpcError ipc_error_from_vault_error(const core::VaultError& error);

// The reply value of a failed call: {"kind", "message", "retriable"} in this order.
base::Json serialize_ipc_error(const IpcError& error);

// {"NoVault", "no vault is currently open", false}: every command that needs the open vault.
IpcError no_vault_error();

}  // namespace velloran::app
