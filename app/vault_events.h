// The events of the vault lifecycle and how they reach the front end: "vault://changed" with its
// compact payload (sent after background maintenance and after every applied watcher batch),
// "vault://opened" and "vault://onboarding" at start-up, and an event sink over the shell for
// the core's own events ("vault://locks-changed").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/commands/types.h"
#include "base/json.h"
#include "base/result.h"
#include "core/events.h"
#include "core/indexer.h"
#include "shell/app.h"

namespace velloran::app {

inline constexpr std::string_view kVaultChangedEvent = "vault://changed";
inline constexpr std::string_view kVaultOpenedEvent = "vault://opened";
inline constexpr std::string_view kVaultOnboardingEvent = "vault://onboarding";

// The payload of "vault://changed" has the four lists of an indexing batch's summary:
// {"inserted":[..],"updated":[..],"deleted":[..],"renamed":[{"from":..,"to":..}]}.
using VaultChangedPayload = core::ReindexSummary;
using RenamedPath = core::RenamedPath;

base::Json vault_changed_json(const VaultChangedPayload& payload);

// Sends "vault://changed" to every page, then to the shell's listeners. The error is the
// shell's delivery error; both callers drop it.
base::Result<void, std::string> emit_vault_changed(const shell::AppHandle& app, const VaultChangedPayload& payload);

// {"vault_path", "workspace_dir", "has_obsidian"} of the status the open returned.
base::Json vault_opened_payload(const VaultStatus& status);

// The core's events go out through the shell by name; a delivery failure is dropped.
std::shared_ptr<core::EventSink> shell_event_sink(shell::AppHandle app);

}  // namespace velloran::app
