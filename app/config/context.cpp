/*
 * Assembles the desktop shell's start-up configuration from literals and build-supplied values and
 * hands it over as one object. create_built_in_context wraps the builder in a callback,
 * create_context_on_thread runs that callback on a dedicated large-stack thread, and the finished
 * context travels back through an optional on the caller's stack, read only after the join. A
 * malformed development address or version panics on the builder thread, which the caller turns
 * into a process exit, so no partial context reaches the shell.
 */
#include "app/config/context.h"

#include <pthread.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "app/config/icon.h"
#include "app/config/permissions.h"
#include "base/panic.h"
#include "base/result.h"
#include "shell/protocol.h"

#ifndef VELLORAN_APP_IDENTIFIER
#error "VELLORAN_APP_IDENTIFIER is set by the build"
#endif

namespace velloran::app {
namespace {

using shell::WindowSettings;

// A URL of the form scheme "://" host [":" port] [path]: what a development-server address is.
base::Result<void, std::string> check_url(std::string_view url) {
  // A missing separator and one at position 0 both fail here, so scheme[0] below has a character
  // to read.
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return base::fail(std::string("relative URL without a base"));
  const std::string_view scheme = url.substr(0, sep);
  // The cast is needed because the cctype functions are undefined for negative values, which
  // non-ASCII bytes have where char is signed.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return base::fail(std::string("invalid scheme"));
  for (const char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return base::fail(std::string("invalid scheme"));
    }
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host = authority;
  // The last colon starts the port unless the authority ends in a bracket: in "[::1]" the colons
  // belong to the IPv6 address, while "[::1]:1420" splits into "[::1]" and "1420".
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with(']')) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    // from_chars stops at the first non-digit and reports overflow through ec, so comparing end
    // with the end of the text is what turns away "80a". The range check then refuses 65536.
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return base::fail(std::string("invalid port number"));
    }
  }
  if (host.empty()) return base::fail(std::string("empty host"));
  for (const char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '@' || c == '\\') {
      return base::fail(std::string("invalid domain character"));
    }
  }
  return {};
}

WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Velloran";
  w.size = {1280, 800};
  w.min_size = shell::LogicalSize{720, 480};
  w.center = false;
  w.create = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = w.shadow = true;
  w.visible = true;
  w.focus = w.focusable = true;
  w.fullscreen = w.maximized = w.transparent = false;
  w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
  w.skip_taskbar = w.content_protected = false;
  // Off because drops must reach the page itself.
  w.drag_drop_enabled = false;
  w.incognito = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.javascript_disabled = false;
  w.allow_link_preview = true;
  w.general_autofill_enabled = true;
  w.scroll_bar_style = shell::ScrollBarStyle::Default;
  w.macos_title_bar_style = shell::TitleBarStyle::Overlay;
  w.macos_hidden_title = true;
  w.macos_traffic_light_position = shell::LogicalPosition{16, 23};
  w.macos_accept_first_mouse = false;
  w.ios_disable_input_accessory_view = false;
  return w;
}

// Shared between run_on_context_thread, whose stack it lives on, and the new thread, which gets a
// bare pointer to it. It needs no lock, as the creator reads it again only after the join.
struct ThreadStart {
  std::move_only_function<void()> body;
  bool returned = false;
};

extern "C" void* context_thread_entry(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // Linux accepts at most 15 characters plus the terminator. kContextThreadName has exactly 15, so
  // a longer name would be refused.
  pthread_setname_np(pthread_self(), kContextThreadName);
  start->returned = base::run_reporting_panics(start->body);
  return nullptr;
}

}  // namespace

// The placeholders fill in order: asset scheme, asset host for http and again for https, then IPC
// scheme and host. connect-src does not list 'self', so the page's fetches may go only to the IPC
// endpoint. Fetch directives not named here fall back to default-src.
std::string content_security_policy() {
  const std::string asset_host(shell::kAssetPseudoHost);
  const std::string ipc_host(shell::kIpcPseudoHost);
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' {}: http://{} https://{} data: https: blob:; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; "
      "connect-src {}: http://{}",
      shell::kAssetScheme, asset_host, asset_host, shell::kIpcScheme, ipc_host);
}

shell::BuiltInContext generated_context(std::shared_ptr<shell::Assets> assets) {
  shell::AppConfiguration config;
  config.product_name = "Velloran";
  config.version = "0.0.45";
  config.identifier = VELLORAN_APP_IDENTIFIER;
  config.windows = {main_window()};

  config.security.csp = content_security_policy();
  config.security.asset_protocol.enable = false;
  config.security.asset_protocol.scope_allow = {"**"};
  config.security.freeze_prototype = false;
  config.security.add_csp_hashes = true;
  config.security.isolation = false;
  config.tray_icon = false;
  config.macos_private_api = false;
  config.with_global_api = false;
  config.enable_gtk_app_id = false;

  config.build.dev_url = VELLORAN_DEV_URL;
  if (auto ok = check_url(config.build.dev_url); !ok) {
    base::panic(fmt::format("invalid development-server address `{}`: {}", config.build.dev_url, ok.error()));
  }
  config.build.frontend_dist = "../apps/desktop/dist";
  config.build.remove_unused_commands = false;
  config.bundle.active = true;
  config.bundle.targets = "all";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.create_updater_artifacts = false;
  config.bundle.macos_minimum_system_version = "10.13";
  config.bundle.ios_minimum_system_version = "14.0";
  config.bundle.android_min_sdk_version = 24;

  base::Json updater = base::Json::object();
  updater["endpoints"] = base::Json::array({VELLORAN_UPDATER_ENDPOINT});
  updater["pubkey"] = VELLORAN_UPDATER_PUBKEY;
  config.plugins["updater"] = std::move(updater);

  shell::PackageIdentity package;
  package.name = "Velloran";
  // The same text stands in config.version, and both must change together. It parses to 0, 0, 45
  // with no pre-release or build part.
  auto version = shell::parse_semver("0.0.45");
  if (!version) base::panic(fmt::format("invalid package version: {}", version.error()));
  package.version = std::move(*version);
  package.crate_name = "velloran";

  // Permissions are resolved while the catalog is still held here; the catalog moves into the
  // context only afterwards, so this order must stay.
  shell::ManifestCatalog manifests = manifest_catalog();
  shell::FrontendPermissionSet permissions = frontend_permission_set(manifests);

  shell::BuiltInContext ctx;
  ctx.config = std::move(config);
  ctx.package = std::move(package);
  ctx.default_window_icon = shell::Icon{kIconSize, kIconSize, kDefaultWindowIcon};
  ctx.assets = std::move(assets);
  ctx.permissions = std::move(permissions);
  ctx.manifests = std::move(manifests);
  return ctx;
}

base::Result<bool, std::error_code> run_on_context_thread(std::move_only_function<void()> body, std::size_t stack_size) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return base::fail(std::error_code(rc, std::system_category()));
  // Reserved, not committed: the pages are mapped as the builder touches them.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  // The thread works on this object through a pointer, so after a successful pthread_create this
  // function must not return before the join.
  ThreadStart start{std::move(body)};
  pthread_t thread{};
  // A refused stack size skips creation and is reported through the same rc.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_entry, &start);
  // The attributes matter only during creation, so they are released on both outcomes before rc is
  // examined.
  pthread_attr_destroy(&attr);
  if (rc != 0) return base::fail(std::error_code(rc, std::system_category()));
  if (const int join = pthread_join(thread, nullptr); join != 0) {
    base::panic(fmt::format("failed to join the context thread: {}", base::os_error_text(join)));
  }
  return start.returned;
}

void context_creation_thread(std::shared_ptr<shell::Assets> assets, std::optional<shell::BuiltInContext>& slot) {
  slot = generated_context(std::move(assets));
}

shell::BuiltInContext create_context_on_thread(
    std::move_only_function<void(std::optional<shell::BuiltInContext>& slot)> body) {
  // The join slot: written once by the builder before its thread ends, read after the join.
  std::optional<shell::BuiltInContext> slot;
  // The lambda refers to locals of this function, which works because the call blocks until the
  // thread has ended.
  const auto ran = run_on_context_thread([&] { body(slot); });
  if (!ran) base::panic(fmt::format("unable to create thread with 8MiB stack: {}", base::os_error_text(ran.error())));
  // A body that returns without filling the slot takes the same exit as one that panicked, so the
  // dereference below has a value.
  if (!*ran || !slot) {
    std::fputs("velloran: the built-in context panicked while it was being created\n", stderr);
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*slot);
}

shell::BuiltInContext create_built_in_context(std::shared_ptr<shell::Assets> assets) {
  // The lambda is mutable so that it can move its captured pointer on. That leaves the capture
  // empty, and a second call would pass null assets.
  return create_context_on_thread([assets = std::move(assets)](std::optional<shell::BuiltInContext>& slot) mutable {
    context_creation_thread(std::move(assets), slot);
  });
}

}  // namespace velloran::app
