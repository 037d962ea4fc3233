/*
 * Pins the texts the front end sees for a failed call. One table covers the conversion of core
 * errors, a second test compares a database error converted directly with the same error wrapped
 * by the core, and the last checks the serialized reply character by character. A changed prefix,
 * kind or key order in the lower layers shows up here.
 */
#include "app/ipc_error.h"

#include <gtest/gtest.h>

namespace velloran::app {
namespace {

using core::VaultError;

TEST(IpcErrorConversion, EveryVaultErrorVariant) {
  // Each row is compared with the defaulted operator==, so kind, message and retriable must all
  // match. The expected texts are written out in full, including the quotes around paths and the
  // has_obsidian flag. A new core error kind needs a row of its own, since nothing here enumerates
  // the kinds.
  const std::pair<VaultError, IpcError> cases[] = {
      {VaultError::io("No such file or directory (os error 2)"),
       {"Io", "io error: No such file or directory (os error 2)", false}},
      {VaultError::sql("error returned from database: (code: 1) no such table: x"),
       {"Sql", "sqlite error: error returned from database: (code: 1) no such table: x", false}},
      {VaultError::migrate("m"), {"Migrate", "sqlite migration error: m", false}},
      {VaultError::toml_de("bad"), {"Toml", "toml parse error: bad", false}},
      {VaultError::toml_ser("bad"), {"Toml", "toml serialize error: bad", false}},
      {VaultError::json("eof"), {"Json", "json error: eof", false}},
      {VaultError::invalid_vault("not a directory: /x"), {"InvalidVault", "vault path is invalid: not a directory: /x", false}},
      {VaultError::vault_not_empty("/v", true),
       {"VaultNotEmpty", "vault folder is not empty and not a Velloran vault: \"/v\" (has_obsidian=true)", false}},
      {VaultError::permission_denied("/p"), {"PermissionDenied", "permission denied for path: \"/p\"", false}},
      {VaultError::no_platform_data_dir(), {"NoPlatformDataDir", "no platform data dir available", false}},
      {VaultError::schema_mismatch(2, 1), {"SchemaMismatch", "workspace manifest schema mismatch: got 2, expected 1", false}},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(ipc_error_from_vault_error(in), expected) << in.debug();
}

TEST(IpcErrorConversion, SqlDirectAndThroughCoreDifferOnlyByPrefix) {
  const core::db::SqlError cases[] = {
      core::db::SqlError::database(2067, "UNIQUE constraint failed: notes.path"),
      core::db::SqlError::row_not_found(),
      core::db::SqlError::pool_timed_out(),
  };
  // The expected text of the wrapped error is built from the direct one: "UNIQUE constraint
  // failed: notes.path" would have to reappear whole behind "sqlite error: ". This holds only the
  // relation between the two, not the wording itself.
  for (const auto& e : cases) {
    const IpcError direct = ipc_error_from_sql(e);
    const IpcError through = ipc_error_from_vault_error(VaultError(e));
    EXPECT_EQ(direct.kind, "Sql");
    EXPECT_EQ(through.kind, "Sql");
    EXPECT_FALSE(direct.retriable);
    EXPECT_EQ(through.message, "sqlite error: " + direct.message);
  }
  // Fixes the wording for one case, which the loop above would accept in any form as long as both
  // paths agreed.
  EXPECT_EQ(ipc_error_from_sql(core::db::SqlError::row_not_found()).message,
            "no rows returned by a query that expected to return at least one row");
}

TEST(IpcErrorConversion, ReplyIsAnObjectOfThreeKeysInOrder) {
  // The message holds a quote, a newline, a tab and a backslash, the characters JSON must escape.
  // retriable is true here, so a reply that always wrote the default false would fail.
  const base::Json reply = serialize_ipc_error(IpcError{"Io", "write \"a.md\":\nfailed\t\\", true});
  EXPECT_EQ(reply.dump(), R"({"kind":"Io","message":"write \"a.md\":\nfailed\t\\","retriable":true})");
  // Parsing the reply back shows that the escapes restore the exact message.
  EXPECT_EQ(base::Json::parse(reply.dump())["message"], "write \"a.md\":\nfailed\t\\");
  EXPECT_EQ(serialize_ipc_error(no_vault_error()).dump(),
            R"({"kind":"NoVault","message":"no vault is currently open","retriable":false})");
}

}  // namespace
}  // namespace velloran::app
