#include "app/setup.h"

namespace velloran::app {

base::Result<void, std::string> setup_app(shell::AppHandle, std::vector<CommandSignature>) {
  // The auto-open of the last vault, the model folder, the embed engine state and its worker are
  // started here when they are built.
  return {};
}

}  // namespace velloran::app
