// Background maintenance of an opened vault: a full scan, the removal of embeddings that no
// live chunk uses, and the one-time full-text backfill. The open routine runs it inline when the
// index was empty, and otherwise as a detached task that ends with "vault://changed".
#pragma once

#include <filesystem>

#include "core/db.h"
#include "shell/app.h"

namespace velloran::app {

inline constexpr std::string_view kCommandsLogTarget = "velloran_lib::commands";

// Every step runs whatever the earlier ones did; each failure is one WARN line. Never fails.
void vault_maintenance(const core::Pool& pool, const std::filesystem::path& vault_root);

// vault_maintenance, then "vault://changed" with four empty lists (a delivery failure is
// dropped). The body of the task the open routine spawns; nothing waits for it or stops it.
void maintenance_task(const shell::AppHandle& app, const core::Pool& pool, const std::filesystem::path& vault_root);

}  // namespace velloran::app
