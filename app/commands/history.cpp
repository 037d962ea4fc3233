// History commands: the saved versions of a note and the text of one version.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <limits>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "base/log.h"
#include "core/history.h"
#include "core/notes.h"

namespace velloran::app::commands {

namespace {

// The id a front-end number names: the fraction dropped, values beyond the 64-bit range taken as
// its nearest end, NaN as 0.
std::int64_t saturating_id(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// The shortest digits that read back as the same number, written out without an exponent:
// 42, 2.5, 0.001, and 1e300 as a 1 with 300 zeros.
std::string number_text(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  std::string out;
  if (mantissa.starts_with('-')) {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The decimal point goes after `point` digits (counted from the first).
  const long point = std::strtol(std::string(sci.substr(e + 1)).c_str(), nullptr, 10) + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

Reply note_history_list(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  base::log::Span span("note_history_list", {{"id", id}});
  auto alive = open_alive_note(call.state(), id);
  if (!alive) return base::fail(std::move(alive.error()));
  auto versions = core::history_list(alive->vault.pool, alive->note.id);
  if (!versions) return base::fail(ipc_error_from_vault_error(versions.error()));
  std::vector<NoteHistoryEntry> out;
  out.reserve(versions->size());
  for (const auto& v : *versions) out.push_back({static_cast<double>(v.id), static_cast<double>(v.saved_at)});
  return ok(out);
}

Reply note_history_get(CommandCall& call) {
  const auto entry_id = call.arg<double>("entry_id");
  base::log::Span span("note_history_get", {{"entry_id", number_text(entry_id)}});
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto text = core::history_get(vault->pool, saturating_id(entry_id));
  if (!text) return base::fail(ipc_error_from_vault_error(text.error()));
  if (!*text) {
    return base::fail(IpcError{"NotFound", fmt::format("history entry {} not found", number_text(entry_id)), false});
  }
  return ok(**text);
}

}  // namespace velloran::app::commands
