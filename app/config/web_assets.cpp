/*
 * Each call wraps the compiled-in asset table in a new shared object.
 */
#include "app/config/web_assets.h"

namespace velloran::app {

std::shared_ptr<shell::Assets> web_assets() { return std::make_shared<shell::EmbeddedAssets>(web_asset_tables()); }

}  // namespace velloran::app
