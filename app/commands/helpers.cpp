/*
 * Commands go through these functions to get from their arguments to the vault and its files: copy
 * what they need out of the open vault, find the entry on disk, and return a failure as an
 * IpcError value. The path checks are independent: vault_entry does not test the length, and
 * check_path_length looks at nothing else, so a command that needs both calls both. vault_entry
 * and unique_note_path rest on the same disk lookup and therefore agree on what exists. The
 * functions keep no state of their own; what they share is the vault slot in AppState.
 */
#include "app/commands/helpers.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/unicode.h"
#include "core/note_path.h"
#include "platform/files.h"

namespace velloran::app {

base::Result<VaultHandle, IpcError> open_vault_handle(AppState& state) {
  auto slot = state.vault().read();
  if (!*slot) return base::fail(no_vault_error());
  // The copied pool stays tied to the one in the slot: once that is closed, acquiring from the
  // copy fails too.
  return VaultHandle{(*slot)->root, (*slot)->pool};
}

base::Result<VaultPool, IpcError> open_vault_pool(AppState& state) {
  auto slot = state.vault().read();
  if (!*slot) return base::fail(no_vault_error());
  // Both caches are held by shared pointers, so they outlive a vault that is closed while the
  // caller still works.
  return VaultPool{(*slot)->pool, (*slot)->centroid_cache, (*slot)->vector_layouts};
}

std::string strip_verbatim_prefix(const std::filesystem::path& path) {
  std::string text = platform::path_text(path);
  constexpr std::string_view kUnc = R"(\\?\UNC\)";
  constexpr std::string_view kVerbatim = R"(\\?\)";
  // The UNC form has to be tested first because it also begins with the shorter prefix; otherwise
  // "\\?\UNC\server\share" would come out as "UNC\server\share".
  if (text.starts_with(kUnc)) return R"(\\)" + text.substr(kUnc.size());
  if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
  return text;
}

base::Result<void, IpcError> check_path_length(std::string_view vault_path) {
  const std::size_t chars = base::char_count(vault_path);
  // The limit is inclusive: 200 passes, 201 fails. An empty path passes as well.
  if (chars <= kMaxVaultPathChars) return {};
  return base::fail(IpcError{
      "InvalidArg",
      fmt::format("path too long ({} chars, max {}). Windows の MAX_PATH 制限を避けるため、より短いファイル名 / "
                  "浅いフォルダ階層を使ってください。",
                  chars, kMaxVaultPathChars),
      false});
}

base::Result<core::VaultEntry, IpcError> vault_entry(const std::filesystem::path& vault_root,
                                                     std::string_view vault_path, bool hidden_ok) {
  // Decided from the text alone, before the disk is read, so a hidden path is refused whether or
  // not it exists.
  if (!hidden_ok && core::has_hidden_segment(vault_path)) {
    return base::fail(IpcError{"InvalidArg", core::hidden_folder_message(vault_path), false});
  }
  core::VaultEntry entry = core::find_vault_entry(vault_root, vault_path);
  switch (entry.kind) {
    case core::VaultEntry::Kind::Link:
      return base::fail(IpcError{"InvalidArg", core::symbolic_link_message(vault_path), false});
    case core::VaultEntry::Kind::Invalid:
      return base::fail(IpcError{"InvalidArg", "path must be a relative path without '..'", false});
    // A missing entry is a success here too, so that callers can create it; they must look at
    // `kind` before they read the file.
    default:
      return entry;
  }
}

namespace {

// Anything under the name, as every reader finds it (another normalisation form of the name, a
// link, a folder), counts as taken.
bool taken(const std::filesystem::path& vault_root, std::string_view vault_path) {
  // Invalid counts as taken as well, so a malformed path is not handed out as free.
  return core::find_vault_entry(vault_root, vault_path).kind != core::VaultEntry::Kind::Missing;
}

}  // namespace

base::Result<std::string, IpcError> unique_note_path(const std::filesystem::path& vault_root,
                                                     std::string_view vault_path) {
  if (!taken(vault_root, vault_path)) return std::string(vault_path);
  // Splits at the last dot only: "a.b.c.md" gives "a.b.c" and ".md", hence "a.b.c 2.md". Without a
  // dot the whole name is the stem, so "README" becomes "README 2".
  const std::size_t dot = vault_path.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? vault_path : vault_path.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : vault_path.substr(dot);
  // The plain name counts as the first, so numbering starts at 2. The bound keeps the search to
  // 999 disk lookups in total.
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = fmt::format("{} {}{}", stem, n, ext);
    if (!taken(vault_root, candidate)) return candidate;
  }
  return base::fail(IpcError{
      "Conflict", fmt::format("'{}' and its numbered names '{} 2{}' to '{} 999{}' all exist", vault_path, stem, ext, stem, ext),
      false});
}

query::QueryNote query_note_from_summary(const core::NoteSummary& summary) {
  // Filled by position, with created_at before updated_at; note_summary_dto has the two the other
  // way round.
  return query::QueryNote{summary.id,         summary.path,       summary.title,      summary.tags,
                          summary.created_at, summary.updated_at, summary.word_count, summary.backlink_count};
}

base::Result<AliveNote, IpcError> open_alive_note(AppState& state, std::string_view id) {
  auto vault = open_vault_handle(state);
  if (!vault) return base::fail(std::move(vault.error()));
  auto note = core::note_path_by_id(vault->pool, id);
  if (!note) return base::fail(ipc_error_from_vault_error(note.error()));
  // The outer result carries a database error, the inner optional tells whether an alive note was
  // found. They stay apart so that a failing database is not reported as a missing note.
  if (!*note) return base::fail(IpcError{"NotFound", fmt::format("note {} not found", id), false});
  return AliveNote{std::move(*vault), std::move(**note)};
}

IpcError file_io_error(std::string_view op, const std::filesystem::path& path, std::string_view error_text) {
  // Retriable, unlike the argument errors built here, because a file step may succeed later with
  // the same arguments.
  return IpcError{"Io", fmt::format("{} {}: {}", op, platform::path_text(path), error_text), true};
}

NoteSummary note_summary_dto(const core::NoteSummary& s) {
  return NoteSummary{s.id,
                     s.path,
                     s.title,
                     s.excerpt,
                     s.tags,
                     static_cast<double>(s.updated_at),
                     static_cast<double>(s.created_at),
                     s.word_count,
                     s.backlink_count,
                     s.cover_url,
                     s.starred};
}

base::Result<std::vector<std::uint8_t>, IpcError> decode_base64_arg(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return base::fail(IpcError{"InvalidArg", fmt::format("base64 decode: {}", bytes.error().to_string()), false});
  return std::move(*bytes);
}

}  // namespace velloran::app
