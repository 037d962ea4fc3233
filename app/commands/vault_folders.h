// The folder tree the sidebar shows: every folder of the vault except those that hold files but
// no Markdown file (attachment folders), those that match the ignore filters of the vault's
// Obsidian settings, and the fixed attachment folder those settings name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::app {

// The folders below the root (links and dot folders left out), as NFC "/"-separated texts in
// byte order, without the attachment-only ones. An unreadable part of the tree gives nothing.
std::vector<std::string> visible_vault_folders(const std::filesystem::path& root);

// The ignore filters, each compiled once. A filter hides a folder and everything below it:
// "T" and "T/" by name ("Archive" hides Archive and Archive/2023, not Archived); "/expr/" when
// the regular expression matches anywhere in the folder text (one that does not compile hides
// nothing); "/" alone and "/T" hide nothing. Case-sensitive and byte-exact.
class FolderFilters {
 public:
  explicit FolderFilters(const std::vector<std::string>& filters);
  FolderFilters(FolderFilters&&) noexcept;
  ~FolderFilters();

  bool hides(std::string_view folder) const;

 private:
  struct Filter;
  std::vector<Filter> filters_;
};

}  // namespace velloran::app
