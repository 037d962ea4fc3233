// Vault commands: opening (pick, create), status, close, scan and reset; the recent-vaults list
// and opening a path with the system's default application; the vault's image names; the
// semantic threshold and the embedding status. The folder list and the Obsidian configuration
// are in vault_folders.cpp.
#include <sys/stat.h>

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <map>
#include <unordered_map>

#include "app/commands/commands.h"
#include "app/commands/helpers.h"
#include "app/commands/welcome_note.h"
#include "app/maintenance.h"
#include "app/open_vault.h"
#include "base/log.h"
#include "base/time.h"
#include "core/attachments.h"
#include "core/embed_index.h"
#include "core/index_lock.h"
#include "core/indexer.h"
#include "core/recent.h"
#include "core/text_file.h"
#include "core/vault.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "shell/runtime.h"

namespace velloran::app::commands {

namespace {

namespace fs = std::filesystem;
using core::VaultError;

IpcError from_vault(const VaultError& e) { return ipc_error_from_vault_error(e); }
IpcError from_sql_core(const core::db::SqlError& e) { return ipc_error_from_vault_error(VaultError(e)); }

bool is_directory(const struct stat& st) { return S_ISDIR(st.st_mode); }

// The entries a new vault's folder may already hold: hidden ones and "Thumbs.db".
base::Result<bool, VaultError> holds_only_tolerated_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::fail(VaultError::io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    if (name.empty() || !(name.starts_with(".") || name == "Thumbs.db")) return false;
  }
  if (ec) return base::fail(VaultError::io(ec));
  return true;
}

// Writes the welcome note unless something of that name is there (also one that appears after
// the check): an existing file is never replaced.
base::Result<void, VaultError> write_welcome_note(const fs::path& vault, std::string_view locale) {
  const fs::path file = vault / "Welcome.md";
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0) return {};
  auto written = core::write_new_file(file, welcome_note_text(locale));
  if (!written) return base::fail(std::move(written.error()));
  return {};
}

ScanResult scan_result(const core::ScanReport& report, std::int32_t note_count) {
  return ScanResult{report.inserted, report.updated, report.unchanged, report.deleted, note_count};
}

// ---- reset ----

// What a reset carries from the old rows of a path to its new row: the ids whose history moves
// to the new id, and the star and lock flags. Kept in app_meta until the reset has finished, so
// that a reset whose scan fails loses nothing and the next reset picks it up.
constexpr std::string_view kResetCarryKey = "reset_index_carry";

struct Carried {
  std::string path;
  std::vector<std::string> ids;
  bool starred = false;
  bool locked = false;
};

std::string render_carry(const std::vector<Carried>& carry) {
  base::Json out = base::Json::array();
  for (const auto& c : carry) {
    out.push_back(base::Json{{"path", c.path}, {"ids", c.ids}, {"starred", c.starred}, {"locked", c.locked}});
  }
  return out.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::vector<Carried> parse_carry(std::string_view text) {
  std::vector<Carried> out;
  auto doc = base::parse_json_strict(text);
  if (!doc || !doc->is_array()) return out;
  for (const auto& item : *doc) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) continue;
    Carried c{item["path"].get<std::string>(), {}, item.value("starred", false), item.value("locked", false)};
    if (item.contains("ids") && item["ids"].is_array()) {
      for (const auto& id : item["ids"]) {
        if (id.is_string()) c.ids.push_back(id.get<std::string>());
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

using Sql = base::Result<void, core::db::SqlError>;

template <class... A>
Sql run(core::db::Connection& conn, std::string_view sql, const A&... args) {
  auto r = conn.execute(sql, args...);
  if (!r) return base::fail(r.error());
  return {};
}

// The carry of this reset: what an earlier reset that did not finish left, brought up to date
// with the live rows now (their flags win, their ids join the path's list); then stored.
base::Result<std::vector<Carried>, core::db::SqlError> prepare_carry(core::db::Connection& conn) {
  auto pending = conn.query_optional<std::string>("SELECT value FROM app_meta WHERE key = ?", kResetCarryKey);
  if (!pending) return base::fail(pending.error());
  std::vector<Carried> carry = *pending ? parse_carry(**pending) : std::vector<Carried>{};
  std::unordered_map<std::string, std::size_t> by_path;
  for (std::size_t i = 0; i < carry.size(); ++i) by_path.emplace(carry[i].path, i);

  auto live = conn.query<std::string, std::string, std::int64_t, std::int64_t>(
      "SELECT path, id, starred, locked FROM notes WHERE deleted_at IS NULL");
  if (!live) return base::fail(live.error());
  for (auto& [path, id, starred, locked] : *live) {
    auto [it, fresh] = by_path.try_emplace(path, carry.size());
    if (fresh) carry.push_back(Carried{path, {}, false, false});
    Carried& c = carry[it->second];
    if (std::find(c.ids.begin(), c.ids.end(), id) == c.ids.end()) c.ids.push_back(id);
    c.starred = starred != 0;
    c.locked = locked != 0;
  }
  if (auto r = run(conn,
                   "INSERT INTO app_meta (key, value, updated_at) VALUES (?, ?, ?)\n"
                   "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                   kResetCarryKey, render_carry(carry), base::unix_ms_now());
      !r) {
    return base::fail(r.error());
  }
  return carry;
}

// Moves each carried path's history to the id its path has now and gives the new row the
// carried flags. Runs again harmlessly: the old ids stay in the carry.
Sql apply_carry(core::db::Connection& conn, const std::vector<Carried>& carry) {
  auto rows = conn.query<std::string, std::string>("SELECT path, id FROM notes WHERE deleted_at IS NULL");
  if (!rows) return base::fail(rows.error());
  std::unordered_map<std::string, std::string> new_ids;
  for (auto& [path, id] : *rows) new_ids.emplace(std::move(path), std::move(id));
  if (new_ids.empty()) return {};
  return conn.with_transaction([&](core::db::Connection& tx) -> Sql {
    for (const auto& c : carry) {
      auto found = new_ids.find(c.path);
      if (found == new_ids.end()) continue;
      for (const auto& old_id : c.ids) {
        if (old_id == found->second) continue;
        if (auto r = run(tx, "UPDATE note_history SET note_id = ? WHERE note_id = ?", found->second, old_id); !r) return r;
      }
      if (auto r = run(tx, "UPDATE notes SET starred = ?, locked = ? WHERE id = ?", c.starred ? 1 : 0, c.locked ? 1 : 0,
                       found->second);
          !r) {
        return r;
      }
    }
    return {};
  });
}

// ---- threshold ----

// The shortest decimal form that reads back as the same float, without exponent or ".0".
std::string threshold_text(float value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::int32_t clamp_i32(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// ---- opening ----

Reply vault_pick_existing(CommandCall& call) {
  const auto path = call.arg<std::string>("path");
  base::log::Span span("vault_pick_existing", {{"path", path}});
  auto info = core::inspect_vault_dir(path);
  if (!info) return base::fail(from_vault(info.error()));
  auto status = open_vault(call.app(), call.state(), info->root, info->has_obsidian);
  if (!status) return base::fail(std::move(status.error()));
  return ok(*status);
}

Reply vault_create_new(CommandCall& call) {
  const auto path_text = call.arg<std::string>("path");
  const auto locale_arg = call.arg<std::optional<std::string>>("locale");
  base::log::Span span("vault_create_new", {{"path", path_text}, {"locale", locale_arg.value_or("")}});
  const std::string locale = locale_arg.value_or("en");
  // The system would read the name only up to a NUL and create another folder.
  if (path_text.find('\0') != std::string::npos) return base::fail(IpcError{"Io", "path contains a NUL byte", false});
  const fs::path path(path_text);

  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return base::fail(from_vault(VaultError::io(ec)));
  } else {
    if (::stat(path.c_str(), &st) != 0) return base::fail(from_vault(VaultError::io_errno(errno)));
    if (!is_directory(st)) {
      return base::fail(from_vault(VaultError::invalid_vault("path exists but is not a directory: " + path_text)));
    }
    struct stat obsidian;
    const bool has_obsidian = ::stat((path / ".obsidian").c_str(), &obsidian) == 0 && is_directory(obsidian);
    auto markdown = core::contains_markdown(path);
    if (!markdown) return base::fail(from_vault(markdown.error()));
    auto tolerated = holds_only_tolerated_entries(path);
    if (!tolerated) return base::fail(from_vault(tolerated.error()));
    if (has_obsidian || *markdown || !*tolerated) {
      return base::fail(from_vault(VaultError::vault_not_empty(path_text, has_obsidian)));
    }
  }
  auto canonical = platform::canonical_path(path);
  if (!canonical) return base::fail(from_vault(VaultError::io(canonical.error())));
  if (auto w = write_welcome_note(*canonical, locale); !w) return base::fail(from_vault(w.error()));

  auto status = open_vault(call.app(), call.state(), *canonical, false);
  if (!status) return base::fail(std::move(status.error()));
  return ok(*status);
}

// ---- status, close, scan, reset ----

Reply vault_status(CommandCall& call) {
  auto slot = call.state().vault().read();
  if (!*slot) return ok(std::optional<VaultStatus>());
  const OpenVault& vault = **slot;
  auto count = count_live_notes(vault.pool);
  if (!count) return base::fail(from_sql_core(count.error()));
  return ok(std::optional<VaultStatus>(build_vault_status(vault.root, vault.data_dir, vault.has_obsidian, *count)));
}

Reply vault_close(CommandCall& call) {
  base::log::Span span("vault_close");
  auto slot = call.state().vault().write();
  std::unique_ptr<OpenVault> vault = std::move(*slot);
  if (vault) {
    vault->pool.close();
    vault.reset();
  }
  clear_cached_index(call.engine());
  auto list = core::load_recent();
  core::RecentList recent = list ? std::move(*list) : core::RecentList{};
  recent.last.reset();
  if (auto saved = core::save_recent(recent); !saved) return base::fail(from_vault(saved.error()));
  return ok(Unit{});
}

Reply notes_scan(CommandCall& call) {
  base::log::Span span("notes_scan");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto report = core::full_scan(vault->root, vault->pool);
  if (!report) return base::fail(from_vault(report.error()));
  auto count = count_live_notes(vault->pool);
  if (!count) return base::fail(from_sql_core(count.error()));
  return ok(scan_result(*report, *count));
}

// Rebuilds everything the index derives from the notes. Every note gets a new id; its history,
// star and lock follow its path. The old ids are kept in the database until the history has
// moved, so a reset whose scan fails keeps everything for the next reset to carry over.
Reply vault_reset_index(CommandCall& call) {
  base::log::Span span("vault_reset_index");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));

  // The carry is stored and the tables emptied in one transaction, under "index.lock": an
  // indexer of another process never finds the rows it is writing gone half-way (its chunks
  // would then point at a note that is no longer there).
  std::vector<Carried> carry;
  {
    auto lock = core::acquire_index_lock(vault->root);
    if (!lock) return base::fail(from_vault(lock.error()));
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(ipc_error_from_sql(conn.error()));
    auto cleared = (*conn)->with_transaction(
        [&](core::db::Connection& tx) -> Sql {
          auto prepared = prepare_carry(tx);
          if (!prepared) return base::fail(prepared.error());
          carry = std::move(*prepared);
          for (const char* table :
               {"chunk_embeddings", "chunks", "tags", "links", "notes", "notes_fts", "notes_fts_map"}) {
            if (auto r = run(tx, fmt::format("DELETE FROM {}", table)); !r) return r;
          }
          return {};
        },
        core::db::TxBehavior::Immediate);
    if (!cleared) return base::fail(ipc_error_from_sql(cleared.error()));
  }

  auto report = core::full_scan(vault->root, vault->pool);
  {
    auto conn = vault->pool.acquire();
    if (!conn) return base::fail(ipc_error_from_sql(conn.error()));
    // Also after a failed scan: the notes it did index get their history and flags back.
    if (auto r = apply_carry(**conn, carry); !r) return base::fail(ipc_error_from_sql(r.error()));
    if (!report) return base::fail(from_vault(report.error()));
    if (auto r = run(**conn, "DELETE FROM note_history WHERE note_id NOT IN (SELECT id FROM notes)"); !r) {
      return base::fail(ipc_error_from_sql(r.error()));
    }
    if (auto r = run(**conn, "DELETE FROM app_meta WHERE key = ?", kResetCarryKey); !r) {
      return base::fail(ipc_error_from_sql(r.error()));
    }
  }
  auto count = count_live_notes(vault->pool);
  if (!count) return base::fail(from_sql_core(count.error()));
  return ok(scan_result(*report, *count));
}

// ---- recent list, open path ----

// The paths in stored order, whether their folders still exist or not.
Reply vault_recent(CommandCall&) {
  auto list = core::load_recent();
  if (!list) return base::fail(ipc_error_from_vault_error(list.error()));
  std::vector<RecentEntry> entries;
  entries.reserve(list->recent.size());
  for (auto& path : list->recent) entries.push_back(RecentEntry{std::move(path)});
  return ok(entries);
}

// The path goes to the desktop's launcher as it came, without a command interpreter in between.
Reply open_path(CommandCall& call) {
  const auto path = call.arg<std::string>("path");
  if (auto opened = platform::open_path_with_default_app(path); !opened) {
    return base::fail(IpcError{"Io", fmt::format("open {}: {}", path, opened.error()), false});
  }
  return ok(Unit{});
}

// ---- image names ----

Reply vault_image_basenames(CommandCall& call) {
  base::log::Span span("vault_image_basenames");
  auto vault = open_vault_handle(call.state());
  if (!vault) return base::fail(std::move(vault.error()));
  auto walk = shell::async_runtime().spawn_blocking([root = vault->root] { return core::vault_image_map(root); });
  auto images = walk.join();
  if (!images) return base::fail(IpcError{"Internal", fmt::format("join: {}", images.error().to_string()), false});
  return ok(TextMap(images->begin(), images->end()));
}

// ---- embeddings ----

Reply embed_status(CommandCall& call) {
  const bool model = model_usable(call.engine());
  auto slot = call.state().vault().read();
  if (!*slot) return ok(EmbedStatus{0, 0, model});
  const core::Pool& pool = (*slot)->pool;
  auto pending = core::count_embeddings(pool, core::EmbeddingStatus::Pending);
  if (!pending) return base::fail(from_vault(pending.error()));
  auto active = core::count_embeddings(pool, core::EmbeddingStatus::Active);
  if (!active) return base::fail(from_vault(active.error()));
  return ok(EmbedStatus{clamp_i32(*pending), clamp_i32(*active), model});
}

Reply semantic_threshold(CommandCall& call) {
  auto slot = call.state().vault().read();
  if (!*slot) return ok(core::kDefaultSemanticThreshold);
  return ok(core::load_semantic_threshold((*slot)->pool));
}

Reply set_semantic_threshold(CommandCall& call) {
  float value = call.arg<float>("value");
  if (value < 0.0f) value = 0.0f;
  if (value > 1.0f) value = 1.0f;
  auto slot = call.state().vault().read();
  if (!*slot) return base::fail(no_vault_error());
  const std::int64_t now = base::unix_ms_now();
  auto conn = (*slot)->pool.acquire();
  if (!conn) return base::fail(from_sql_core(conn.error()));
  auto stored = (*conn)->execute(
      "INSERT INTO app_meta (key, value, updated_at) VALUES ('semantic_threshold', ?, ?)\n"
      "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      threshold_text(value), now);
  if (!stored) return base::fail(from_sql_core(stored.error()));
  return ok(value);
}

}  // namespace velloran::app::commands
