/*
 * Runs a chain of checks at start-up, ordered so that the step with lasting effects comes last:
 * the remembered path, its stat, the folder's inspection, the manifest in the data folder, the
 * managed state, then open_vault. The first check to fail ends the call through one lambda that
 * sends the onboarding event. A second start touches no vault and just raises the existing window.
 */
#include "app/auto_open.h"

#include <sys/stat.h>

#include "app/vault_events.h"
#include "base/log.h"
#include "core/recent.h"
#include "core/vault.h"

namespace velloran::app {

namespace {

constexpr std::string_view kLibLogTarget = "velloran_lib";

bool metadata_readable(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void auto_open_last_vault(const shell::AppHandle& app, const OpenVaultOptions& options) {
  auto onboarding = [&](std::optional<std::string> warning) {
    (void)app.emit(kVaultOnboardingEvent, base::Json(nullptr));
    if (warning) base::log::warn(kLibLogTarget, "auto-open last vault failed", {{"error", *warning}});
  };
  const auto last = core::last_vault();
  if (!last || !metadata_readable(*last)) return onboarding(std::nullopt);
  auto info = core::inspect_vault_dir(*last);
  if (!info) return onboarding(info.error().to_string());
  auto data_dir = core::vault_data_dir(info->root);
  if (!data_dir) return onboarding(data_dir.error().to_string());
  // Checked before open_vault, so a vault with no manifest goes to onboarding and gets no new data
  // folder.
  if (!metadata_readable(*data_dir / "workspace.toml")) return onboarding(std::nullopt);

  AppState* state = app.try_state<AppState>();
  if (state == nullptr) return onboarding(std::string("the application state is not managed"));
  auto status = open_vault(app, *state, info->root, info->has_obsidian, options);
  if (!status) return onboarding(status.error().message);
  (void)app.emit(kVaultOpenedEvent, vault_opened_payload(*status));
}

void on_second_instance(const shell::AppHandle& app, std::vector<std::string>, std::filesystem::path) {
  auto window = app.get_window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace velloran::app
