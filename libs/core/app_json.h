// The settings of an Obsidian vault that the program honours, read from ".obsidian/app.json":
// where new attachments go, which paths the user told Obsidian to ignore, how new links are
// written, and whether they are Markdown links. The file is only read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/error.h"

namespace velloran::core {

struct AttachmentFolderRule {
  enum class Kind { Root, Fixed, SameAsNote, SubfolderOfNote };
  Kind kind = Kind::Root;
  std::string folder;  // Fixed and SubfolderOfNote: vault-relative, no outer "/"

  bool operator==(const AttachmentFolderRule&) const = default;
};

enum class NewLinkFormat { Shortest, Relative, Absolute };

struct ObsidianAppConfig {
  AttachmentFolderRule attachment_folder;
  std::vector<std::string> user_ignore_filters;  // trimmed, blank ones dropped, file order
  NewLinkFormat new_link_format = NewLinkFormat::Shortest;
  bool use_markdown_links = false;

  bool operator==(const ObsidianAppConfig&) const = default;
};

// "root", "fixed", "same_as_note", "subfolder_of_note".
std::string_view attachment_folder_kind_name(AttachmentFolderRule::Kind kind);
// "shortest", "relative", "absolute".
std::string_view new_link_format_name(NewLinkFormat format);

// The rule of an "attachmentFolderPath" value.
AttachmentFolderRule parse_attachment_folder(std::string_view value);

// The settings of the text of an app.json; InvalidVault "app.json: {}" when it is not one JSON
// object (a byte order mark, a repeated key or trailing text included) or one of the four keys
// holds a value of another type. Null counts as absent; other keys are ignored.
base::Result<ObsidianAppConfig, VaultError> parse_app_json(std::string_view text);

// Reads "<vault_root>/.obsidian/app.json": none when that is not an existing regular file (links
// followed), Io when it cannot be read, else parse_app_json.
base::Result<std::optional<ObsidianAppConfig>, VaultError> read_app_json(const std::filesystem::path& vault_root);

}  // namespace velloran::core
