/*
 * Turns vault state into the JSON the front end receives and sends it through the shell's app
 * handle, either directly or behind the core's event sink interface.
 */
#include "app/vault_events.h"

namespace velloran::app {

base::Json vault_changed_json(const VaultChangedPayload& payload) {
  // The summary arrives as JSON text, so it is parsed back into a value that emit can send.
  return base::Json::parse(core::reindex_summary_json(payload));
}

base::Result<void, std::string> emit_vault_changed(const shell::AppHandle& app, const VaultChangedPayload& payload) {
  return app.emit(kVaultChangedEvent, vault_changed_json(payload));
}

base::Json vault_opened_payload(const VaultStatus& status) {
  base::Json out = base::Json::object();
  out["vault_path"] = status.vault_path;
  out["workspace_dir"] = status.workspace_dir;
  out["has_obsidian"] = status.has_obsidian;
  return out;
}

namespace {

class ShellEventSink final : public core::EventSink {
 public:
  explicit ShellEventSink(shell::AppHandle app) : app_(std::move(app)) {}
  // The interface returns nothing, so the core cannot learn whether the send worked.
  void emit(std::string_view event, const base::Json& payload) override { (void)app_.emit(event, payload); }

 private:
  shell::AppHandle app_;
};

}  // namespace

std::shared_ptr<core::EventSink> shell_event_sink(shell::AppHandle app) {
  return std::make_shared<ShellEventSink>(std::move(app));
}

}  // namespace velloran::app
