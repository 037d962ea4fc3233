/*
 * Builds error values from plain text, system codes or typed fields, and renders them as text in
 * three forms. Each factory sets a kind and only the fields that kind uses, so the others keep
 * their defaults and equality compares like with like. The renderers switch on the kind to choose
 * which fields to read, so a factory and its cases must agree on where the payload is stored.
 */
#include "core/error.h"

#include <fmt/format.h>

#include "base/result.h"
#include "base/unicode.h"

namespace velloran::core {

namespace {

// For kinds whose whole payload is one string. It goes into detail, even when the factory calls it
// a reason.
VaultError wrap(VaultError::Kind kind, std::string message) {
  VaultError e;
  e.kind = kind;
  e.detail = std::move(message);
  return e;
}

}  // namespace

VaultError VaultError::io(std::string message) { return wrap(Kind::Io, std::move(message)); }
// Both system-code forms end in the string overload, so the error keeps only the text, not the
// code itself.
VaultError VaultError::io(const std::error_code& ec) { return io(base::os_error_text(ec)); }
VaultError VaultError::io_errno(int errno_value) { return io(base::os_error_text(errno_value)); }
VaultError VaultError::sql(std::string message) { return wrap(Kind::Sql, std::move(message)); }
VaultError VaultError::migrate(std::string message) { return wrap(Kind::Migrate, std::move(message)); }
VaultError VaultError::toml_de(std::string message) { return wrap(Kind::TomlDe, std::move(message)); }
VaultError VaultError::toml_ser(std::string message) { return wrap(Kind::TomlSer, std::move(message)); }
VaultError VaultError::json(std::string message) { return wrap(Kind::Json, std::move(message)); }
VaultError VaultError::invalid_vault(std::string reason) { return wrap(Kind::InvalidVault, std::move(reason)); }

VaultError VaultError::vault_not_empty(std::string path, bool has_obsidian) {
  VaultError e;
  e.kind = Kind::VaultNotEmpty;
  e.path = std::move(path);
  e.has_obsidian = has_obsidian;
  return e;
}

VaultError VaultError::permission_denied(std::string path) {
  VaultError e;
  e.kind = Kind::PermissionDenied;
  e.path = std::move(path);
  return e;
}

VaultError VaultError::no_platform_data_dir() {
  VaultError e;
  e.kind = Kind::NoPlatformDataDir;
  return e;
}

VaultError VaultError::schema_mismatch(std::uint32_t got, std::uint32_t expected) {
  VaultError e;
  e.kind = Kind::SchemaMismatch;
  e.got = got;
  e.expected = expected;
  return e;
}

// Wrapped text is appended as it stands, while paths are quoted: C:\Work is shown as "C:\\Work".
std::string VaultError::to_string() const {
  switch (kind) {
    case Kind::Io: return "io error: " + detail;
    case Kind::Sql: return "sqlite error: " + detail;
    case Kind::Migrate: return "sqlite migration error: " + detail;
    case Kind::TomlDe: return "toml parse error: " + detail;
    case Kind::TomlSer: return "toml serialize error: " + detail;
    case Kind::Json: return "json error: " + detail;
    case Kind::InvalidVault: return "vault path is invalid: " + detail;
    case Kind::VaultNotEmpty:
      return fmt::format("vault folder is not empty and not a Velloran vault: {} (has_obsidian={})",
                         quote_path(path), has_obsidian);
    case Kind::PermissionDenied: return "permission denied for path: " + quote_path(path);
    case Kind::NoPlatformDataDir: return "no platform data dir available";
    case Kind::SchemaMismatch:
      return fmt::format("workspace manifest schema mismatch: got {}, expected {}", got, expected);
  }
  // Reached only when kind holds a value outside the enumeration. Without a default label,
  // compilers can warn about a new kind that lacks a case.
  return {};
}

// The view points at string literals, so it stays valid after the error is gone.
std::string_view VaultError::variant_name() const {
  switch (kind) {
    case Kind::Io: return "Io";
    case Kind::Sql: return "Sql";
    case Kind::Migrate: return "Migrate";
    case Kind::TomlDe: return "TomlDe";
    case Kind::TomlSer: return "TomlSer";
    case Kind::Json: return "Json";
    case Kind::InvalidVault: return "InvalidVault";
    case Kind::VaultNotEmpty: return "VaultNotEmpty";
    case Kind::PermissionDenied: return "PermissionDenied";
    case Kind::NoPlatformDataDir: return "NoPlatformDataDir";
    case Kind::SchemaMismatch: return "SchemaMismatch";
  }
  return {};
}

std::string VaultError::debug() const {
  switch (kind) {
    case Kind::InvalidVault: return fmt::format("InvalidVault {{ reason: {} }}", quote_path(detail));
    case Kind::VaultNotEmpty:
      return fmt::format("VaultNotEmpty {{ path: {}, has_obsidian: {} }}", quote_path(path), has_obsidian);
    case Kind::PermissionDenied: return fmt::format("PermissionDenied {{ path: {} }}", quote_path(path));
    case Kind::NoPlatformDataDir: return "NoPlatformDataDir";
    case Kind::SchemaMismatch: return fmt::format("SchemaMismatch {{ got: {}, expected: {} }}", got, expected);
    // The kinds left here keep their payload in detail, as in Io("x"). A new kind with other
    // fields needs its own case, or those fields are not printed.
    default: return fmt::format("{}({})", variant_name(), quote_path(detail));
  }
}

std::string quote_path(std::string_view path) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < path.size()) {
    // Tests code points, not bytes: the middle byte of E6 97 A5 lies between 7F and 9F, so a
    // bytewise check would escape part of one printable character.
    const base::Decoded d = base::decode_utf8(path, pos);
    pos += d.length;
    const char32_t c = d.code_point;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          base::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace velloran::core
