// The index database "meta.db" of a vault: opening its connection pool with the settings every
// connection carries, and bringing its schema to the current version with the compiled-in
// migrations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/db/sqlite.h"
#include "core/error.h"

namespace velloran::core {

using db::Pool;

// How the pool's connections read the file (see db::ConnectOptions::memory_map): a process that
// keeps its pool open while it serves searches reads Unmapped.
enum class DbReads { Mapped, Unmapped };

// Opens the pool on <data_dir>/meta.db and one connection at once (which creates the file and
// switches it to write-ahead logging). The folder must exist: a missing one is an Sql error.
base::Result<Pool, VaultError> open_db(const std::filesystem::path& data_dir, DbReads reads = DbReads::Mapped);

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;  // a script of several statements, CRLF line ends
};

// The compiled-in migrations, in ascending version order.
std::span<const Migration> migrations();

// Applies the missing migrations on one connection of the pool, each in its own transaction
// together with its bookkeeping row, then makes sure the look-up indexes exist. Refuses a
// database that holds a failed migration, a version this build does not know, or a migration
// applied from a different text.
base::Result<void, VaultError> run_migrations(const Pool& pool);

// The file name of a note, its path's last "/"-segment, as an SQL expression over `path`. A
// statement that is to use the file-name index must spell it exactly so.
inline constexpr std::string_view kFileNameSql = "substr(path, length(rtrim(path, replace(path, '/', ''))) + 1)";

// Indexes that let link resolution look a name up instead of reading every note or link: the
// dangling links by their text, and the alive notes by file name and by lower-cased title, all
// without regard to ASCII case. They are not numbered migrations: an index changes no row, so
// a build that does not know them still opens the database and keeps them current as it writes.
base::Result<void, VaultError> ensure_lookup_indexes(db::Connection& conn);

// The runner itself, over any list of migrations (run_migrations passes migrations()).
base::Result<void, VaultError> apply_migrations(db::Connection& conn, std::span<const Migration> list);

// The name of the runner's bookkeeping table.
inline constexpr std::string_view kMigrationsTable = "_migrations";

}  // namespace velloran::core
