#include "app/desktop.h"

#include "app/auto_open.h"
#include "app/commands/dispatch.h"
#include "app/commands/table.h"
#include "app/config/context.h"
#include "app/config/web_assets.h"
#include "app/entry.h"
#include "app/panic_log.h"
#include "app/setup.h"
#include "app/state.h"
#include "base/panic.h"
#include "shell/event_module.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/process.h"
#include "shell/plugins/single_instance.h"
#include "shell/plugins/updater.h"
#include "shell/plugins/window_state.h"
#include "shell/window_module.h"

namespace velloran::app {

void start_panic_log_and_logging(base::log::Output output) {
  install_panic_log();
  base::log::init(output);
}

shell::App build_desktop_app(std::shared_ptr<shell::Backend> backend,
                             std::function<void(shell::BuiltInContext&)> adjust) {
  TypeTable types;
  std::vector<CommandSignature> registry = command_registry(types);

  shell::Builder builder;
  // Pages send events to the back end and to each other, and read and move their window.
  builder.plugin(shell::make_event_module());
  builder.plugin(shell::make_window_module());
  // Plugins, in this order: single instance (a second start hands over to this one), dialogs,
  // file system, opener, updater, process control, window state (".window-state.json"). Each is
  // registered here when the shell has it.
  builder.plugin(shell::make_single_instance_plugin(on_second_instance));
  builder.plugin(shell::make_dialog_plugin());
  builder.plugin(shell::make_fs_plugin());
  builder.plugin(shell::make_opener_plugin());
  builder.plugin(shell::make_updater_plugin());
  builder.plugin(shell::make_process_plugin());
  builder.plugin(shell::make_window_state_plugin());

  builder.manage(AppState{});
  builder.setup([registry = std::move(registry)](shell::AppHandle app) mutable {
    return setup_app(std::move(app), std::move(registry));
  });
  // Calls reach the dispatcher only once the loop runs, after the handle is in place.
  auto handle = std::make_shared<std::optional<shell::AppHandle>>();
  builder.invoke_handler(invoke_handler(handle));

  shell::BuiltInContext context = create_built_in_context(web_assets());
  if (adjust) adjust(context);
  auto app = builder.build(std::move(context), std::move(backend));
  if (!app) base::panic("error while running the application: " + app.error());
  *handle = app->handle();
  return std::move(*app);
}

}  // namespace velloran::app
