/*
 * Reduces database and core errors to the one record the front end gets, and turns that record
 * into the JSON of a reply. The converters choose the kind, take the text from the source error's
 * to_string() and set retriable to false. Serialization comes last and is where the text is made
 * valid UTF-8, so a record in memory may still hold raw bytes.
 */
#include "app/ipc_error.h"

#include "base/unicode.h"

namespace velloran::app {

const RecordInfo<IpcError>& IpcError::describe() {
  static const RecordInfo<IpcError> info{"IpcError", "", std::source_location::current(),
                                         {
                                             field("kind", &IpcError::kind),
                                             field("message", &IpcError::message),
                                             field("retriable", &IpcError::retriable),
                                         }};
  return info;
}

IpcError ipc_error_from_sql(const core::db::SqlError& error) { return IpcError{"Sql", error.to_string(), false}; }

IpcError ipc_error_from_vault_error(const core::VaultError& error) {
  using K = core::VaultError::Kind;
  std::string kind;
  // There is no default branch: a kind without a case here would reach the front end as an empty
  // string. Both TOML variants share "Toml", so only the message tells them apart, as in "toml
  // parse error: bad" against "toml serialize error: bad".
  switch (error.kind) {
    case K::Io: kind = "Io"; break;
    case K::Sql: kind = "Sql"; break;
    case K::Migrate: kind = "Migrate"; break;
    case K::TomlDe:
    case K::TomlSer: kind = "Toml"; break;
    case K::Json: kind = "Json"; break;
    case K::InvalidVault: kind = "InvalidVault"; break;
    case K::VaultNotEmpty: kind = "VaultNotEmpty"; break;
    case K::PermissionDenied: kind = "PermissionDenied"; break;
    case K::NoPlatformDataDir: kind = "NoPlatformDataDir"; break;
    case K::SchemaMismatch: kind = "SchemaMismatch"; break;
  }
  return IpcError{std::move(kind), error.to_string(), false};
}

base::Json serialize_ipc_error(const IpcError& error) {
  // A message may quote outside bytes (a file's content, a path); the reply holds valid text.
  if (base::is_valid_utf8(error.message)) return to_json(error);
  // The caller's record is const, so the repair works on a copy, made only when the message is not
  // valid. The kind is passed on unchecked.
  IpcError valid = error;
  valid.message = base::to_valid_utf8(error.message);
  return to_json(valid);
}

void PrintTo(const IpcError& error, std::ostream* out) { *out << serialize_ipc_error(error).dump(); }

IpcError no_vault_error() { return IpcError{"NoVault", "no vault is currently open", false}; }

}  // namespace velloran::app
