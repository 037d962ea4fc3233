// What the shell takes from the program at start-up: its configuration (identity, windows,
// security settings, plugin settings, build and packaging values), the package identity, the
// default window icon, the web front end and the front end's permissions. The program builds
// one `BuiltInContext` from compiled-in values and hands it to the application builder; it is
// read-only from then on.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/acl.h"
#include "shell/assets.h"

namespace velloran::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

// One window of the configuration. Unset optionals are left to the backend.
struct WindowSettings {
  std::string label;
  std::string url;  // a page of the application's own assets ("index.html")
  std::string title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool create = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = false;  // off: drops reach the page as web drag-and-drop events
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  std::optional<bool> devtools;
  std::optional<bool> background_throttling;
  std::optional<Theme> theme;
  std::optional<std::string> background_color;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<bool> prevent_overflow;
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> window_class_name;
  // Inert on Linux; carried so that the configuration says the same everywhere.
  TitleBarStyle macos_title_bar_style = TitleBarStyle::Visible;
  bool macos_hidden_title = false;
  std::optional<LogicalPosition> macos_traffic_light_position;
  bool macos_accept_first_mouse = false;
  bool ios_disable_input_accessory_view = false;
};

// The scope of the "asset" protocol: glob patterns of absolute paths.
struct AssetProtocolSettings {
  bool enable = false;
  std::vector<std::string> scope_allow;
  std::vector<std::string> scope_deny;
};

struct SecuritySettings {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool add_csp_hashes = true;  // the shell adds hashes and nonces to the policy of served pages
  AssetProtocolSettings asset_protocol;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> headers;
  bool isolation = false;
};

struct BuildSettings {
  std::string frontend_dist;
  std::string dev_url;  // checked to be a URL when the context is built
  bool remove_unused_commands = false;
};

struct BundleSettings {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icons;
  bool create_updater_artifacts = false;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::uint32_t android_min_sdk_version = 0;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool tray_icon = false;
  bool macos_private_api = false;
  bool with_global_api = false;
  bool enable_gtk_app_id = false;
  BuildSettings build;
  BundleSettings bundle;
  // Settings per plugin name, handed to the plugin when the application is built.
  std::map<std::string, base::Json> plugins;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH" with an optional "-pre" and "+build".
base::Result<SemVer, std::string> parse_semver(std::string_view text);
// Precedence: the numbers, then a pre-release below its release; the build part is ignored.
std::strong_ordering semver_order(const SemVer& a, const SemVer& b);

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string_view crate_name;  // a constant of the program
};

// An RGBA image with 8 bits a channel, rows top to bottom, referenced from the program image.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct BuiltInContext {
  AppConfiguration config;
  PackageIdentity package;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  std::shared_ptr<Assets> assets;  // may be empty: no page is served
  FrontendPermissionSet permissions;
  ManifestCatalog manifests;
};

}  // namespace velloran::shell
