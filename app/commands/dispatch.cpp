/*
 * Carries a front-end call from its name to its answer. dispatch_command matches the name to a
 * Command; run_command then, at once or in a spawned task, checks the arguments against the
 * signature, confirms the managed states and hands the call to its body. The enum value indexes
 * both the signature table and kBodies, so all three must keep one order. The bodies at the end
 * answer four small commands, two of them through the vault path helpers above them.
 */
#include "app/commands/dispatch.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/commands/command_names.h"
#include "app/commands/commands.h"
#include "app/commands/table.h"
#include "core/recent.h"
#include "core/vault.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "shell/runtime.h"

namespace velloran::app {

namespace {

namespace fs = std::filesystem;
using commands::CommandCall;
using commands::Reply;

using Body = Reply (*)(CommandCall&);

// In table order.
constexpr Body kBodies[] = {
    &commands::ping,
    &commands::os_locale,
    &commands::vault_pick_existing,
    &commands::vault_create_new,
    &commands::vault_status,
    &commands::vault_default_new_path,
    &commands::vault_recent,
    &commands::vault_auto_open_pending,
    &commands::vault_close,
    &commands::notes_scan,
    &commands::vault_reset_index,
    &commands::notes_list,
    &commands::query_notes,
    &commands::vector_map,
    &commands::notes_paths,
    &commands::note_read,
    &commands::note_write,
    &commands::note_history_list,
    &commands::note_history_get,
    &commands::note_create,
    &commands::note_import,
    &commands::templates_list,
    &commands::obsidian_templates_folder,
    &commands::export_write,
    &commands::export_write_bytes,
    &commands::open_path,
    &commands::note_backlinks,
    &commands::note_related,
    &commands::vault_tags,
    &commands::search_notes,
    &commands::graph_data,
    &commands::obsidian_settings,
    &commands::obsidian_import,
    &commands::obsidian_theme_css,
    &commands::obsidian_set_css_theme,
    &commands::attachment_save,
    &commands::vault_image_basenames,
    &commands::note_rename,
    &commands::note_delete,
    &commands::notes_trash,
    &commands::sidebar_counts,
    &commands::note_restore,
    &commands::note_purge,
    &commands::note_purge_all,
    &commands::note_set_starred,
    &commands::note_set_locked,
    &commands::folder_set_locked,
    &commands::vault_locks,
    &commands::vault_folders,
    &commands::vault_obsidian_config,
    &commands::folder_create,
    &commands::folder_rename,
    &commands::folder_delete,
    &commands::embed_status,
    &commands::mcp_config,
    &commands::mcp_http_info,
    &commands::mcp_http_regenerate_token,
    &commands::mcp_http_autostart_get,
    &commands::mcp_http_set_autostart,
    &commands::semantic_threshold,
    &commands::set_semantic_threshold,
};
// Guards the count only. The entries share one function type, so two swapped rows would still
// compile and each command would run the other's body.
static_assert(std::size(kBodies) == kCommandCount);

struct Registry {
  TypeTable types;
  std::vector<CommandSignature> commands;
};

// Built on first use; C++ runs a local static's initialiser once even when threads race for it.
// After that it is const, so tasks read it without a lock.
const Registry& registry() {
  static const Registry r = [] {
    Registry out;
    out.commands = command_registry(out.types);
    return out;
  }();
  return r;
}

// Arguments, hidden arguments, body, answer: the whole life of one call.
void run_command(shell::Invoke call, const shell::AppHandle& app, Command command) {
  const auto index = static_cast<std::size_t>(command);
  const CommandSignature& sig = registry().commands[index];
  for (const auto& a : sig.args) {
    const std::string key = arg_key(a.name);
    const bool nullable = a.type.kind == TypeExpr::Kind::Nullable;
    // Only a Nullable argument may be left out; for the others a missing key is an error, and the
    // call is rejected before its body runs.
    auto raw = nullable ? call.optional_arg(key) : call.required_arg(key);
    if (!raw) {
      call.reject(base::Json(raw.error()));
      return;
    }
    // No value was sent, so there is nothing to check. A JSON null sent for a required string is
    // different: it goes on to check_value and is refused there.
    if (*raw == nullptr) continue;
    if (auto checked = commands::check_value(**raw, a.type, registry().types); !checked) {
      call.reject(base::Json(shell::invalid_args_text(key, sig.name, checked.error())));
      return;
    }
  }
  // "app" is always at hand; the managed states must be there.
  for (HiddenArg hidden : sig.hidden) {
    if (hidden == HiddenArg::State) {
      // Only the presence of the state is tested, before the body starts; the value found is
      // dropped.
      if (auto state = app.state<AppState>("state", sig.name); !state) {
        call.reject(base::Json(state.error()));
        return;
      }
    }
    if (hidden == HiddenArg::Engine) {
      if (auto engine = app.state<SharedEmbedEngine>("engine", sig.name); !engine) {
        call.reject(base::Json(engine.error()));
        return;
      }
    }
  }
  // The call moves into command_call, so from here on it must be answered through
  // command_call.invoke().
  CommandCall command_call(std::move(call), app, sig);
  Reply reply = kBodies[index](command_call);
  if (reply) {
    command_call.invoke().resolve(std::move(*reply));
  } else {
    // A failed body answers with a serialized IpcError, whereas the rejections above send plain
    // text.
    command_call.invoke().reject(serialize_ipc_error(reply.error()));
  }
}

bool metadata_readable(const fs::path& path) {
  struct stat st;
  // Succeeds for a file as well as a folder. stat follows symbolic links, so a dangling link
  // counts as nothing there.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

const std::vector<CommandSignature>& dispatcher_table() { return registry().commands; }

bool dispatch_command(shell::Invoke call, const shell::AppHandle& app) {
  const auto command = match_command(call.command());
  if (!command) return false;
  if (!registry().commands[static_cast<std::size_t>(*command)].asynchronous) {
    run_command(std::move(call), app, *command);
    return true;
  }
  // The task decodes its own arguments; nothing waits for it or cancels it.
  shell::async_runtime().spawn(
      [call = std::move(call), app, command = *command]() mutable { run_command(std::move(call), app, command); });
  // Says only that the name was recognised; the task may not have started yet.
  return true;
}

shell::InvokeHandler invoke_handler(AppHandleSlot app) {
  // The slot is read on each call, so the handler can be made before the application exists;
  // value() throws if the slot is still empty when a call arrives.
  return [app = std::move(app)](shell::Invoke call) { return dispatch_command(std::move(call), app->value()); };
}

base::Result<std::string, IpcError> default_new_vault_path(const std::optional<fs::path>& documents) {
  if (!documents) return base::fail(IpcError{"NoPlatformDataDir", "could not resolve Documents dir", false});
  const fs::path base = *documents / "Velloran";
  if (!metadata_readable(base)) return platform::path_text(base);
  for (int n = 2; n <= 999; ++n) {
    // With Velloran and Velloran-2 taken, n = 3 gives the first free name.
    const fs::path sibling = *documents / fmt::format("Velloran-{}", n);
    if (!metadata_readable(sibling)) return platform::path_text(sibling);
  }
  return platform::path_text(base);
}

bool auto_open_pending() {
  const auto last = core::last_vault();
  if (!last) return false;
  struct stat st;
  if (::stat(last->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const auto data_dir = core::vault_data_dir(*last);
  // The manifest only has to exist; its content is not read.
  return data_dir && metadata_readable(*data_dir / "workspace.toml");
}

namespace commands {

Reply ping(CommandCall&) { return ok(std::string("pong")); }

Reply os_locale(CommandCall&) { return ok(platform::preferred_ui_language()); }

Reply vault_default_new_path(CommandCall&) {
  auto path = default_new_vault_path(platform::documents_dir());
  if (!path) return base::fail(std::move(path.error()));
  return ok(*path);
}

Reply vault_auto_open_pending(CommandCall&) { return ok(auto_open_pending()); }

}  // namespace commands

}  // namespace velloran::app
