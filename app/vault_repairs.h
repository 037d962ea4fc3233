// Repairs run on a vault's index each time it is opened, before the vault is installed: the
// chunks are thrown away when they were cut by another chunker version, notes whose stored
// paths differ only in Unicode normalisation are merged, and trash entries of notes that came
// back under another id are folded into them. Both hold "index.lock", so they never
// meet another writer (an MCP server process on the same vault) half-way.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "core/db.h"
#include "core/error.h"

namespace velloran::app {

// When the stored "chunker_version" is not exactly the current one: marks every live chunk
// deleted, removes every embedding and pending embedding job, stores the current version, and
// answers true (the next scan chunks every note anew). False when the version is current.
base::Result<bool, core::VaultError> ensure_chunker_version(const core::Pool& pool,
                                                            const std::filesystem::path& vault_root);

// Groups the live notes by the NFC form of their path; in every group of several, keeps the
// most recently updated (the first of equals) and soft-deletes the others. Then every stored
// path, live or deleted, that is not in NFC form is rewritten to it. The number of notes
// soft-deleted.
base::Result<std::uint64_t, core::VaultError> merge_nfc_duplicates(const core::Pool& pool,
                                                                   const std::filesystem::path& vault_root);

// Trash entries that earlier versions left when a note's file vanished and came back: the note
// came back as a new one while its old row stayed in the trash, restorable from nothing. Where an
// alive note now holds such a row's path, the old row is folded into it (links to it, its
// history, its star and lock) and removed. The number of rows removed.
base::Result<std::uint64_t, core::VaultError> fold_vanished_into_alive(const core::Pool& pool,
                                                                       const std::filesystem::path& vault_root);

}  // namespace velloran::app
