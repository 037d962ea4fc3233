// VaultError: the one error type of vault storage, the index database and indexing.
// Each variant has exactly one display text; callers show it to people and peers unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace velloran::core {

struct VaultError {
  enum class Kind {
    Io,
    Sql,
    Migrate,
    TomlDe,
    TomlSer,
    Json,
    InvalidVault,
    VaultNotEmpty,
    PermissionDenied,
    NoPlatformDataDir,
    SchemaMismatch,
  };

  Kind kind = Kind::Io;
  // Wrapped errors: the underlying error's display text. InvalidVault: the reason.
  std::string detail;
  // VaultNotEmpty, PermissionDenied.
  std::string path;
  bool has_obsidian = false;
  // SchemaMismatch.
  std::uint32_t got = 0;
  std::uint32_t expected = 0;

  static VaultError io(std::string message);
  static VaultError io(const std::error_code& ec);
  static VaultError io_errno(int errno_value);
  static VaultError sql(std::string message);
  static VaultError migrate(std::string message);
  static VaultError toml_de(std::string message);
  static VaultError toml_ser(std::string message);
  static VaultError json(std::string message);
  static VaultError invalid_vault(std::string reason);
  static VaultError vault_not_empty(std::string path, bool has_obsidian);
  static VaultError permission_denied(std::string path);
  static VaultError no_platform_data_dir();
  static VaultError schema_mismatch(std::uint32_t got, std::uint32_t expected);

  // The display text, e.g. "io error: No such file or directory (os error 2)".
  std::string to_string() const;
  // The variant's name: "Io", "Sql", ..., "SchemaMismatch".
  std::string_view variant_name() const;
  // A diagnostic form: the variant name with its payload.
  std::string debug() const;

  bool operator==(const VaultError&) const = default;
};

// A path in quoted form: backslashes and double quotes escaped, \t \r \n written out, other
// control characters as \u{hex}, between double quotes.
std::string quote_path(std::string_view path);

}  // namespace velloran::core
