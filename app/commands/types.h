// The named data types of the command interface: what commands return (and `NoteSort`, which
// `notes_list` takes). Each record's field list fixes its JSON keys, their order and its entry in
// the type collection (see type_model.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/type_model.h"
#include "base/result.h"

namespace velloran::app {

struct AppearanceSettingsDto {
  std::optional<std::string> theme_mode;
  std::optional<std::string> accent_color;
  std::optional<double> base_font_size;
  std::optional<std::string> css_theme;
  static const RecordInfo<AppearanceSettingsDto>& describe();
};

struct CreatedNote {
  std::string id;
  std::string path;
  static const RecordInfo<CreatedNote>& describe();
};

struct EmbedStatus {
  std::int32_t pending = 0;
  std::int32_t active = 0;
  bool model_loaded = false;
  static const RecordInfo<EmbedStatus>& describe();
};

struct GraphDataDto {
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> tags;
  std::vector<std::uint32_t> weights;
  std::vector<std::uint32_t> edges;
  static const RecordInfo<GraphDataDto>& describe();
};

struct McpConfig {
  std::string command;
  std::vector<std::string> args;
  std::string snippet;
  static const RecordInfo<McpConfig>& describe();
};

struct McpHttpInfo {
  std::string token;
  std::string url;
  std::string serve_command;
  bool running = false;
  static const RecordInfo<McpHttpInfo>& describe();
};

struct NoteContent {
  std::string id;
  std::string path;
  std::string body;
  std::string title;
  std::optional<std::string> frontmatter_json;
  bool starred = false;
  static const RecordInfo<NoteContent>& describe();
};

// History ids and times are 64-bit in the index; they travel as float64.
struct NoteHistoryEntry {
  double id = 0;
  double saved_at = 0;  // Unix seconds
  static const RecordInfo<NoteHistoryEntry>& describe();
};

struct NoteSlug {
  std::string id;
  std::string path;
  std::string title;
  std::vector<std::string> aliases;
  static const RecordInfo<NoteSlug>& describe();
};

enum class NoteSort { UpdatedDesc, CreatedDesc, TitleAsc, WordCountDesc };

template <>
struct EnumInfo<NoteSort> {
  static constexpr std::string_view name = "NoteSort";
  static constexpr std::string_view docs = "";
  static constexpr std::string_view variants[] = {"UpdatedDesc", "CreatedDesc", "TitleAsc", "WordCountDesc"};
  static std::source_location declared();
};

// The variant whose name the value is, compared exactly; otherwise the decoder's message.
base::Result<NoteSort, std::string> parse_note_sort(const base::Json& value);

struct NoteSummary {
  std::string id;
  std::string path;
  std::string title;
  std::string excerpt;
  std::vector<std::string> tags;
  double updated_at = 0;  // Unix ms
  double created_at = 0;  // Unix ms
  std::int32_t word_count = 0;
  std::int32_t backlink_count = 0;
  std::optional<std::string> cover_url;
  bool starred = false;
  static const RecordInfo<NoteSummary>& describe();
};

// How a note in the trash can come back: its file lies in the trash; its file vanished outside
// the program and its last saved version is written back; or nothing is left to bring back,
// and the entry can only be removed.
enum class TrashRestore { FromTrash, FromHistory, Unrestorable };

template <>
struct EnumInfo<TrashRestore> {
  static constexpr std::string_view name = "TrashRestore";
  static constexpr std::string_view docs = "";
  static constexpr std::string_view variants[] = {"FromTrash", "FromHistory", "Unrestorable"};
  static std::source_location declared();
};

// One note of the trash list: its summary, then how it can be restored.
struct TrashEntry : NoteSummary {
  TrashRestore restore = TrashRestore::FromTrash;
  static const RecordInfo<TrashEntry>& describe();
};

struct ObsidianAppConfigDto {
  std::string attachment_folder_kind;
  std::string attachment_folder_path;
  std::vector<std::string> user_ignore_filters;
  std::string new_link_format;
  bool use_markdown_links = false;
  static const RecordInfo<ObsidianAppConfigDto>& describe();
};

struct ObsidianHotkeyDto {
  std::string action;
  std::string key;
  static const RecordInfo<ObsidianHotkeyDto>& describe();
};

struct ObsidianSettingsDto {
  std::optional<std::string> obsidian_import;
  bool should_offer = false;
  std::optional<AppearanceSettingsDto> appearance;
  std::vector<ObsidianHotkeyDto> hotkeys;
  std::vector<std::string> themes;
  static const RecordInfo<ObsidianSettingsDto>& describe();
};

struct RecentEntry {
  std::string path;
  static const RecordInfo<RecentEntry>& describe();
};

struct ScanResult {
  std::uint32_t inserted = 0;
  std::uint32_t updated = 0;
  std::uint32_t unchanged = 0;
  std::uint32_t deleted = 0;
  std::int32_t note_count = 0;
  static const RecordInfo<ScanResult>& describe();
};

struct SearchResult {
  std::string note_id;
  std::string note_path;
  std::string title;
  std::string snippet;
  float score = 0;
  double updated_at = 0;
  static const RecordInfo<SearchResult>& describe();
};

struct SidebarCounts {
  std::int32_t starred = 0;
  std::int32_t trashed = 0;
  static const RecordInfo<SidebarCounts>& describe();
};

struct TagCount {
  std::string tag;
  std::int32_t count = 0;
  static const RecordInfo<TagCount>& describe();
};

struct TemplateDto {
  std::string name;
  std::string content;
  static const RecordInfo<TemplateDto>& describe();
};

struct VaultLocks {
  std::vector<std::string> note_ids;
  std::vector<std::string> folder_paths;
  static const RecordInfo<VaultLocks>& describe();
};

struct VaultStatus {
  std::string vault_path;
  std::string workspace_dir;
  bool has_obsidian = false;
  std::int32_t note_count = 0;
  std::optional<std::string> obsidian_import;
  bool obsidian_import_offer = false;
  static const RecordInfo<VaultStatus>& describe();
};

struct VectorMapPoint {
  std::string note_id;
  std::string title;
  std::string path;
  float x = 0;
  float y = 0;
  std::uint32_t cluster = 0;
  static const RecordInfo<VectorMapPoint>& describe();
};

struct VectorMapEdge {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  static const RecordInfo<VectorMapEdge>& describe();
};

struct VectorMap {
  std::vector<VectorMapPoint> points;
  std::vector<VectorMapEdge> edges;
  static const RecordInfo<VectorMap>& describe();
};

}  // namespace velloran::app
