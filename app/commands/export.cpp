// export_write and export_write_bytes: an export the front end rendered (HTML text, PDF bytes
// as base64) written to the absolute path the user chose. Writing to a path of the user's
// choosing is the job, so the path is taken as given; no vault is needed.
#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "core/text_file.h"

namespace velloran::app::commands {

namespace {

// Creates or replaces the whole file with exactly these bytes; creates no folder.
Reply write_export(const std::string& path, std::string_view bytes) {
  // The operating system would stop reading the name at a NUL and write somewhere else.
  if (path.find('\0') != std::string::npos) {
    return base::fail(IpcError{"Io", fmt::format("write {}: file name contained an unexpected NUL byte", path), true});
  }
  if (auto w = core::write_whole_file(path, bytes); !w) {
    return base::fail(IpcError{"Io", fmt::format("write {}: {}", path, w.error().detail), true});
  }
  return ok(Unit{});
}

}  // namespace

Reply export_write(CommandCall& call) {
  const auto path = call.arg<std::string>("path");
  const auto content = call.arg<std::string>("content");
  return write_export(path, content);
}

Reply export_write_bytes(CommandCall& call) {
  const auto path = call.arg<std::string>("path");
  const auto encoded = call.arg<std::string>("bytes_b64");
  auto bytes = decode_base64_arg(encoded);
  if (!bytes) return base::fail(std::move(bytes.error()));
  return write_export(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace velloran::app::commands
