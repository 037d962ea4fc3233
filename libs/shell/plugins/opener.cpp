#include "shell/plugins/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/opener.h"
#include "shell/plugins/path_scope.h"

extern char** environ;

namespace velloran::shell {
namespace {

namespace fs = std::filesystem;

// One scope made of the global scope and the command scopes of the call's grants.
PluginScope merged_scope(const std::vector<const PluginScope*>& scopes) {
  PluginScope merged;
  for (const PluginScope* s : scopes) {
    merged.allow.insert(merged.allow.end(), s->allow.begin(), s->allow.end());
    merged.deny.insert(merged.deny.end(), s->deny.begin(), s->deny.end());
  }
  return merged;
}

// Whether an allow entry that matches the path also names `program` (or names none when the
// request names none).
bool path_entry_admits_program(const std::vector<const PluginScope*>& scopes, const fs::path& path,
                               std::string_view app_id, const std::optional<std::string>& program) {
  for (const PluginScope* s : scopes) {
    for (const auto& entry : s->allow) {
      if (!entry.is_object()) continue;
      const PluginScope one{{entry}, s->deny};
      if (!scopes_allow_path({&one}, path, app_id)) continue;
      const auto app = entry.find("app");
      const bool names = app != entry.end() && app->is_string();
      if (!program && !names) return true;
      if (program && names && app->get_ref<const std::string&>() == *program) return true;
    }
  }
  return false;
}

// Starts `program` (looked up in PATH) with `target` as its one argument; no command
// interpreter takes part.
base::Result<void, std::string> open_with(const std::string& program, const std::string& target) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    return base::fail(fmt::format("cannot start {}: {}", program, std::strerror(rc)));
  }
  // The program lives on by itself; a thread collects its exit so that it leaves no zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  base::Result<void, std::string> initialize(AppHandle app, const base::Json&) override {
    app_ = std::move(app);
    return {};
  }

  // A link the user asks to open elsewhere (it targets a new tab, or Ctrl or Shift is held) opens
  // with the desktop's default handler when its scheme is one the desktop handles; every other
  // click is the page's. The call goes through the command bridge like any page's, so the
  // opener's scope still decides.
  std::string page_script() const override {
    return R"js((() => {
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link || !(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    fetch('ipc://localhost/' + encodeURIComponent('plugin:opener|open_url'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ url: url.href }),
    }).catch(() => {});
  });
})();
)js";
  }

  bool handle(std::string_view command, Invoke call) override {
    if (command == "open_url") return open_url(call), true;
    if (command == "open_path") return open_path(call), true;
    if (command == "reveal_item_in_dir") return reveal(call), true;
    return false;
  }

 private:
  // The text argument `key`, or nullopt after rejecting the call with the shell's text.
  static std::optional<std::string> text_arg(const Invoke& call, std::string_view key, bool required) {
    auto arg = required ? call.required_arg(key) : call.optional_arg(key);
    if (!arg) return call.reject(arg.error()), std::nullopt;
    if (*arg == nullptr) return std::string();
    if (!(*arg)->is_string()) {
      call.reject(invalid_args_text(key, call.command(), "invalid type: expected a string"));
      return std::nullopt;
    }
    return (*arg)->get<std::string>();
  }

  // The optional program ("with"); false after rejecting the call.
  static bool program_arg(const Invoke& call, std::optional<std::string>& program) {
    auto with = text_arg(call, "with", false);
    if (!with) return false;
    if (!with->empty()) program = std::move(*with);
    return true;
  }

  std::vector<const PluginScope*> scopes(const Invoke& call) const {
    return call_scopes(app_->authority(), "opener", call.grants());
  }

  static void answer(const Invoke& call, base::Result<void, std::string> done) {
    if (done) {
      call.resolve(nullptr);
    } else {
      call.reject(done.error());
    }
  }

  void open_url(const Invoke& call) const {
    auto url = text_arg(call, "url", true);
    if (!url) return;
    std::optional<std::string> program;
    if (!program_arg(call, program)) return;
    const PluginScope scope = merged_scope(scopes(call));
    if (!scope_allows_url(scope, *url, program ? std::optional<std::string_view>(*program) : std::nullopt)) {
      call.reject(url_not_allowed_text(*url));
      return;
    }
    answer(call, program ? open_with(*program, *url) : platform::open_uri_with_default_app(*url));
  }

  void open_path(const Invoke& call) const {
    auto path = text_arg(call, "path", true);
    if (!path) return;
    std::optional<std::string> program;
    if (!program_arg(call, program)) return;
    const auto checked = scope_path(*path);
    if (!checked || !path_entry_admits_program(scopes(call), *checked, app_->context().config.identifier, program)) {
      call.reject(path_not_allowed_text(*path));
      return;
    }
    answer(call, program ? open_with(*program, *path) : platform::open_path_with_default_app(*path));
  }

  // Shows each item in its folder: the folder that holds it opens in the file manager.
  void reveal(const Invoke& call) const {
    std::vector<std::string> paths;
    auto many = call.optional_arg("paths");
    if (!many) return void(call.reject(many.error()));
    if (*many != nullptr) {
      if (!(*many)->is_array()) return void(call.reject(invalid_args_text("paths", call.command(), "invalid type: expected a sequence")));
      for (const auto& p : **many) {
        if (!p.is_string()) return void(call.reject(invalid_args_text("paths", call.command(), "invalid type: expected a string")));
        paths.push_back(p.get<std::string>());
      }
    } else {
      auto one = text_arg(call, "path", true);
      if (!one) return;
      paths.push_back(std::move(*one));
    }
    for (const auto& p : paths) {
      std::error_code ec;
      if (!fs::exists(fs::path(p), ec)) return void(call.reject(fmt::format("{}: no such file or folder", p)));
      fs::path item = fs::absolute(fs::path(p), ec).lexically_normal();
      if (item.filename().empty()) item = item.parent_path();
      const fs::path folder = item.parent_path();
      if (auto opened = platform::open_path_with_default_app(folder.string()); !opened) {
        return void(call.reject(opened.error()));
      }
    }
    call.resolve(nullptr);
  }

  std::optional<AppHandle> app_;
};

}  // namespace

std::string url_not_allowed_text(std::string_view url) { return fmt::format("Not allowed to open url {}", url); }
std::string path_not_allowed_text(std::string_view path) { return fmt::format("Not allowed to open path {}", path); }

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace velloran::shell
