/*
 * Pins the exact wording of the errors by building them through the factories and comparing whole
 * strings, so a change of even one character in a rendered text fails here. Quoting is checked
 * both through the errors and directly.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace velloran::core {
namespace {

// One row per kind, so a new kind needs a row too. The backslash in the InvalidVault reason stays
// single, while the quoted VaultNotEmpty path doubles it.
TEST(VaultError, DisplayTexts) {
  struct Case {
    VaultError error;
    std::string text;
    std::string_view variant;
  } cases[] = {
      {VaultError::io("denied"), "io error: denied", "Io"},
      {VaultError::sql("(code: 1) no such table: x"), "sqlite error: (code: 1) no such table: x", "Sql"},
      {VaultError::migrate("m"), "sqlite migration error: m", "Migrate"},
      {VaultError::toml_de("t"), "toml parse error: t", "TomlDe"},
      {VaultError::toml_ser("t"), "toml serialize error: t", "TomlSer"},
      {VaultError::json("j"), "json error: j", "Json"},
      {VaultError::invalid_vault("path does not exist: C:\\Nope"),
       "vault path is invalid: path does not exist: C:\\Nope", "InvalidVault"},
      {VaultError::vault_not_empty("C:\\Work", true),
       "vault folder is not empty and not a Velloran vault: \"C:\\\\Work\" (has_obsidian=true)", "VaultNotEmpty"},
      {VaultError::permission_denied("/a\"b"), "permission denied for path: \"/a\\\"b\"", "PermissionDenied"},
      {VaultError::no_platform_data_dir(), "no platform data dir available", "NoPlatformDataDir"},
      {VaultError::schema_mismatch(2, 1), "workspace manifest schema mismatch: got 2, expected 1", "SchemaMismatch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.variant_name(), c.variant);
  }
}

TEST(VaultError, IoCarriesTheSystemMessage) {
  // The value 2 is ENOENT, and the expected text carries the number as well as the message.
  EXPECT_EQ(VaultError::io_errno(2).to_string(), "io error: No such file or directory (os error 2)");
}

TEST(VaultError, QuotedPathEscapes) {
  EXPECT_EQ(quote_path("a\tb\r\nc\x01"), "\"a\\tb\\r\\nc\\u{1}\"");
  // A three-byte character must come back unchanged although its second byte, 97, looks like a
  // control code.
  EXPECT_EQ(quote_path("\xE6\x97\xA5"), "\"\xE6\x97\xA5\"");
}

TEST(VaultError, DebugFormNamesTheFields) {
  EXPECT_EQ(VaultError::schema_mismatch(2, 1).debug(), "SchemaMismatch { got: 2, expected: 1 }");
  // Wrapped kinds print their text without a field name.
  EXPECT_EQ(VaultError::io("x").debug(), "Io(\"x\")");
}

}  // namespace
}  // namespace velloran::core
