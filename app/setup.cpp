#include "app/setup.h"

#include "app/auto_open.h"
#include "app/embed_engine.h"
#include "app/embed_worker.h"
#include "shell/runtime.h"

namespace velloran::app {

base::Result<void, std::string> setup_app(shell::AppHandle app, std::vector<CommandSignature>) {
  // The command table declares no typed events: every event goes out by name.
  shell::async_runtime().spawn([app] { auto_open_last_vault(app); });
  // The engine state the commands and the embed worker share; an engine already managed stays.
  app.manage(std::make_shared<EmbedEngine>(find_model_dir()));
  SharedEmbedEngine engine = *app.try_state<SharedEmbedEngine>();
  // Started also without a model folder: it then reports that embeddings are disabled.
  spawn_embed_worker(app, std::move(engine));
  return {};
}

}  // namespace velloran::app
