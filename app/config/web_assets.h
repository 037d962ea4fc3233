// The desktop program's web front end (apps/desktop/dist), compiled in by the build step as a
// constant table, and the asset interface the shell serves it through.
#pragma once

#include <memory>

#include "shell/embedded_assets.h"

namespace velloran::app {

// The constant table; defined by the file the build step writes.
const shell::AssetTables& web_asset_tables();

// The front end as the shell reads it: references to the constant table, nothing copied.
std::shared_ptr<shell::Assets> web_assets();

}  // namespace velloran::app
