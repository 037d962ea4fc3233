/*
 * Reads a vault's app.json into an ObsidianAppConfig. read_app_json finds and loads the file,
 * parse_app_json checks the JSON and picks out four keys, and parse_attachment_folder sorts the
 * folder value into a rule. A failure on the way returns at once as a VaultError, so a caller
 * never gets a half-filled config. A missing file is not a failure but an empty optional.
 */
#include "core/app_json.h"

#include <sys/stat.h>


#include "base/json.h"
#include "base/unicode.h"
#include "core/text_file.h"

namespace velloran::core {

namespace {

// Returns a view into the caller's text, so that text must outlive the result. Inner slashes stay:
// "/a/b/" gives "a/b".
std::string_view strip_slashes(std::string_view v) {
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return v;
}

VaultError parse_error(const base::JsonError& e) { return VaultError::invalid_vault("app.json: " + e.to_string()); }

// The key's value, or nullptr when it is absent or null.
const base::Json* present(const base::Json& object, std::string_view key) {
  // Folding null into absent here lets parse_app_json keep a default for both with a single test.
  const base::Json* v = base::json_optional_field(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

}  // namespace

std::string_view attachment_folder_kind_name(AttachmentFolderRule::Kind kind) {
  switch (kind) {
    case AttachmentFolderRule::Kind::Root: return "root";
    case AttachmentFolderRule::Kind::Fixed: return "fixed";
    case AttachmentFolderRule::Kind::SameAsNote: return "same_as_note";
    case AttachmentFolderRule::Kind::SubfolderOfNote: return "subfolder_of_note";
  }
  // Reached only by a value outside the enumerators; it answers like the default kind.
  return "root";
}

std::string_view new_link_format_name(NewLinkFormat format) {
  switch (format) {
    case NewLinkFormat::Shortest: return "shortest";
    case NewLinkFormat::Relative: return "relative";
    case NewLinkFormat::Absolute: return "absolute";
  }
  return "shortest";
}

AttachmentFolderRule parse_attachment_folder(std::string_view value) {
  using Kind = AttachmentFolderRule::Kind;
  const std::string_view v = base::trim(value);
  if (v.empty() || v == "/") return {Kind::Root, ""};
  if (v == "." || v == "./") return {Kind::SameAsNote, ""};
  // The prefix is cut before the slashes are stripped: "./assets/" becomes "assets/" and then
  // "assets". For ".//" the rest is "/", which strips to nothing and so means the note's own
  // folder.
  if (v.starts_with("./")) {
    const std::string_view rest = strip_slashes(v.substr(2));
    if (rest.empty()) return {Kind::SameAsNote, ""};
    return {Kind::SubfolderOfNote, std::string(rest)};
  }
  // A leading slash makes no difference here: "/Attachments/" and "Attachments" give the same
  // rule.
  return {Kind::Fixed, std::string(strip_slashes(v))};
}

base::Result<ObsidianAppConfig, VaultError> parse_app_json(std::string_view text) {
  auto doc = base::parse_json_strict(text);
  if (!doc) return base::fail(parse_error(doc.error()));
  auto object = base::json_object(*doc, "struct AppJson");
  if (!object) return base::fail(parse_error(object.error()));

  // Starts from the defaults, and each block below overwrites its own field only when its key is
  // present.
  ObsidianAppConfig config;
  if (const base::Json* v = present(**object, "attachmentFolderPath")) {
    auto s = base::json_string(*v);
    if (!s) return base::fail(parse_error(s.error()));
    config.attachment_folder = parse_attachment_folder(*s);
  }
  if (const base::Json* v = present(**object, "userIgnoreFilters")) {
    auto list = base::json_array(*v);
    if (!list) return base::fail(parse_error(list.error()));
    for (const auto& item : **list) {
      auto s = base::json_string(item);
      if (!s) return base::fail(parse_error(s.error()));
      const std::string_view trimmed = base::trim(*s);
      // Blank filters are dropped, but a blank one must still be a string; a number in the list
      // fails the whole parse.
      if (!trimmed.empty()) config.user_ignore_filters.emplace_back(trimmed);
    }
  }
  if (const base::Json* v = present(**object, "newLinkFormat")) {
    auto s = base::json_string(*v);
    if (!s) return base::fail(parse_error(s.error()));
    // " ABSOLUTE " becomes "absolute" before the comparison. An unknown word matches neither line
    // and leaves Shortest, without an error.
    const std::string format = base::ascii_lower(base::trim(*s));
    if (format == "relative") config.new_link_format = NewLinkFormat::Relative;
    if (format == "absolute") config.new_link_format = NewLinkFormat::Absolute;
  }
  if (const base::Json* v = present(**object, "useMarkdownLinks")) {
    auto b = base::json_bool(*v);
    if (!b) return base::fail(parse_error(b.error()));
    config.use_markdown_links = *b;
  }
  return config;
}

base::Result<std::optional<ObsidianAppConfig>, VaultError> read_app_json(const std::filesystem::path& vault_root) {
  const std::filesystem::path file = vault_root / ".obsidian" / "app.json";
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted. When stat fails or finds
  // something else, the result is a success holding an empty optional.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<ObsidianAppConfig>();
  auto text = read_file_bytes(file, kSettingsFileLimits);
  if (!text) return base::fail(std::move(text.error()));
  auto config = parse_app_json(*text);
  if (!config) return base::fail(std::move(config.error()));
  return std::optional<ObsidianAppConfig>(std::move(*config));
}

}  // namespace velloran::core
