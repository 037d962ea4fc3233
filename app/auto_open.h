// Start-up's reopening of the last vault, and what the running program does when it is started
// a second time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/open_vault.h"
#include "shell/app.h"

namespace velloran::app {

// Reopens the vault of the recent list's "last" when its folder is still a vault that was
// opened on this machine (its data folder holds "workspace.toml"), then sends
// "vault://opened" {vault_path, workspace_dir, has_obsidian}; in every other case it sends
// "vault://onboarding" with null. Exactly one of the two events per call. A failed check of the
// folder, of its data folder or of the open is logged as the warning "auto-open last vault
// failed".
void auto_open_last_vault(const shell::AppHandle& app, const OpenVaultOptions& options = {});

// Brings the window "main" forward: show, leave the minimised state, take the focus; each
// request's failure is ignored. The second instance's arguments have no effect.
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::filesystem::path cwd);

}  // namespace velloran::app
