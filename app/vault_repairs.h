// Repairs run on a vault's index each time it is opened, before the vault is installed: the
// chunks are thrown away when they were cut by another chunker version, and notes whose stored
// paths differ only in Unicode normalisation are merged. Both hold "index.lock", so they never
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

}  // namespace velloran::app
