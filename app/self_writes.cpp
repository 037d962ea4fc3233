/*
 * Records what the program last did to a vault path, and copies the image-name map for callers.
 * The write and removal marks all go through one helper, which stores the time and an optional
 * hash in the open vault's registry. The vault slot is locked only to copy handles out, before the
 * registry is locked.
 */
#include "app/self_writes.h"

#include "base/hash.h"
#include "core/indexer.h"
#include "core/note_path.h"
#include "core/text_file.h"

namespace velloran::app {

namespace {

// With `read_file`, the hash is taken from the file as it is now.
void record(AppState& state, const std::string& vault_path, std::optional<std::string> hash, bool read_file) {
  std::shared_ptr<SelfWriteRegistry> registry;
  std::filesystem::path root;
  {
    // The shared handle keeps the registry alive if the vault is closed after this lock is
    // released.
    auto slot = state.vault().read();
    if (!*slot) return;
    registry = (*slot)->self_writes;
    root = (*slot)->root;
  }
  // Read before the registry lock is taken, so slow disk access holds up nobody else using the
  // map.
  if (read_file) hash = note_file_hash(root, vault_path);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(registry->mu);
  registry->writes.insert_or_assign(vault_path, SelfWrite{now, std::move(hash)});
}

}  // namespace

std::optional<std::string> note_file_hash(core::VaultEntryFinder& finder, std::string_view vault_path) {
  const core::VaultEntry entry = finder.find(vault_path);
  if (entry.kind != core::VaultEntry::Kind::File) return std::nullopt;
  auto text = core::read_text_file(entry.path);
  if (!text) return std::nullopt;
  // A file holding EF BB BF and then "hello" gets the hash of "hello".
  return base::sha256_hex(core::strip_bom(*text));
}

std::optional<std::string> note_file_hash(const std::filesystem::path& vault_root, std::string_view vault_path) {
  core::VaultEntryFinder finder(vault_root);
  return note_file_hash(finder, vault_path);
}

void mark_self_write(AppState& state, const std::string& vault_path) {
  record(state, vault_path, std::nullopt, true);
}

void mark_self_write(AppState& state, const std::string& vault_path, std::string hash) {
  record(state, vault_path, std::move(hash), false);
}

void mark_self_removal(AppState& state, const std::string& vault_path) {
  record(state, vault_path, std::nullopt, false);
}

core::ImageNameMap image_basename_snapshot(AppState& state) {
  std::shared_ptr<base::rt::RwLock<core::ImageNameMap>> images;
  {
    auto slot = state.vault().read();
    if (!*slot) return {};
    images = (*slot)->image_basenames;
  }
  // The read guard lives until the end of this statement, so the map is copied under its lock.
  return *images->read();
}

}  // namespace velloran::app
