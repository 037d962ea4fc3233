// Small pieces shared by the indexer's source files (not part of the library's face).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/db.h"
#include "core/error.h"
#include "core/indexer.h"

namespace velloran::core::indexer_detail {

inline constexpr std::string_view kLogTarget = "velloran_core::indexer";

// A database failure as the error side of any core result.
inline std::unexpected<VaultError> sql(const db::SqlError& e) { return base::fail(VaultError(e)); }

// Runs fn inside a transaction, or a savepoint when the connection is already inside one:
// everything fn writes commits together, or nothing does. The transaction takes the write
// lock at once, so reads inside it never go stale before its first write.
template <class F>
auto atomically(db::Connection& conn, F&& fn) -> decltype(fn()) {
  auto tx = conn.transaction(db::TxBehavior::Immediate);
  if (!tx) return sql(tx.error());
  auto result = fn();
  if (!result) return result;  // the guard rolls back
  if (auto c = tx->commit(); !c) return sql(c.error());
  return result;
}

// The upsert, with the full-text step of new and rebuilt notes left to the caller when
// `fts_later` is given: the ids are appended there instead. (Every savepoint makes the
// full-text table write out what it holds, so a long run syncs its notes in one go.)
base::Result<UpsertOutcome, VaultError> upsert_note(db::Connection& conn, const NoteFile& file,
                                                    const IndexedNoteMap& indexed, const ImageNameMap& images,
                                                    bool force_cover, std::vector<std::string>* fts_later);

}  // namespace velloran::core::indexer_detail
