/*
 * Turns a request to start or stop the login agent into a plist on disk and launchctl runs, made
 * through the callbacks in the host. set_launchd_autostart drives it: it asks "id" for the user
 * id, builds launchctl's target names from that, then either unloads and deletes, or writes the
 * plist and reloads. The plist must be written before the bootstrap, which is handed its path. The
 * file is also the only state read back: launchd_autostart_registered looks for it and does not
 * ask launchd.
 */
#include "app/commands/launchd_agent.h"

#include <fmt/format.h>

#include <charconv>

#include "app/commands/helpers.h"
#include "base/result.h"
#include "base/unicode.h"
#include "core/text_file.h"

namespace velloran::app {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFallbackUserId = 501;

// The current user's id from "id -u"; 501 when it cannot be run or prints no number. The exit
// status is not looked at.
std::uint32_t user_id(const ProcessRunner& run) {
  auto r = run("id", {"-u"});
  if (!r || !base::is_valid_utf8(r->out)) return kFallbackUserId;
  std::string_view text = base::trim(r->out);
  // from_chars accepts no plus sign, so "+42" would otherwise end in the fallback.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The number must use up the whole text: "12ab" stops at the "a" and falls back. So do "-1", as
  // the type is unsigned, and 4294967296, which is one past the 32-bit range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kFallbackUserId;
  return id;
}

}  // namespace

std::string_view launchd_label() { return VELLORAN_LAUNCHD_LABEL; }

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the bytes, so the "&" of an entity just written is not escaped again. Bytes of
  // multi-byte UTF-8 characters are above 0x7F and pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string launchd_agent_plist(std::string_view label, std::string_view program, std::string_view vault,
                                std::uint16_t port) {
  // Each argument is a string element of its own, so a path with spaces stays one argument and
  // needs no shell quoting.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key><string>{}</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n"
      "    <string>{}</string>\n"
      "    <string>mcp</string>\n"
      "    <string>--vault</string>\n"
      "    <string>{}</string>\n"
      "    <string>--http</string>\n"
      "    <string>0.0.0.0:{}</string>\n"
      "  </array>\n"
      "  <key>RunAtLoad</key><true/>\n"
      "  <key>KeepAlive</key><true/>\n"
      "  <key>StandardErrorPath</key><string>/tmp/velloran-mcp-http.log</string>\n"
      "</dict>\n"
      "</plist>\n",
      label, xml_escape(program), xml_escape(vault), port);
}

fs::path launchd_agent_path(const fs::path& home) {
  return home / "Library" / "LaunchAgents" / (std::string(launchd_label()) + ".plist");
}

base::Result<void, IpcError> set_launchd_autostart(const LaunchdHost& host, const fs::path& vault_root, bool enabled) {
  if (!host.home) return base::fail(IpcError{"Io", "home directory not found", false});
  const fs::path agent = launchd_agent_path(*host.home);
  const std::uint32_t uid = user_id(host.run);
  const std::string domain = fmt::format("gui/{}", uid);
  const std::string service = fmt::format("gui/{}/{}", uid, launchd_label());

  // bootout fails when the agent is not loaded, and that is no error here: disabling twice
  // succeeds both times.
  if (!enabled) {
    (void)host.run("launchctl", {"bootout", service});
    std::error_code ignored;
    fs::remove(agent, ignored);
    return {};
  }

  auto exe = host.current_exe();
  if (!exe) return base::fail(IpcError{"Io", "current_exe: " + base::os_error_text(exe.error()), false});
  const std::string plist =
      launchd_agent_plist(launchd_label(), strip_verbatim_prefix(*exe), strip_verbatim_prefix(vault_root), kMcpHttpPort);
  std::error_code ignored;
  fs::create_directories(agent.parent_path(), ignored);  // a failure shows in the write
  // Failures up to here are marked not retriable, those from the write on retriable.
  if (auto w = core::write_whole_file(agent, plist); !w) {
    return base::fail(IpcError{"Io", "write plist: " + w.error().detail, true});
  }
  (void)host.run("launchctl", {"bootout", service});
  // launchctl refuses to bootstrap a label that is still loaded, hence the bootout just before,
  // whose failure is ignored. bootstrap takes the domain and the file (gui/501 and the plist
  // path), bootout the domain with the label.
  auto bootstrap = host.run("launchctl", {"bootstrap", domain, agent.string()});
  if (!bootstrap) return base::fail(IpcError{"Io", "launchctl: " + base::os_error_text(bootstrap.error()), true});
  if (!bootstrap->success) {
    return base::fail(IpcError{"Io", "launchctl bootstrap failed: " + base::to_valid_utf8(bootstrap->err), true});
  }
  return {};
}

bool launchd_autostart_registered(const std::optional<fs::path>& home) {
  std::error_code ec;
  // With the error code, a lookup that fails gives false instead of throwing.
  return home && fs::exists(launchd_agent_path(*home), ec);
}

}  // namespace velloran::app
