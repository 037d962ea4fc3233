/*
 * Supplies the runtime descriptions that turn the command records into JSON: each `describe()`
 * pairs key names and doc texts with member pointers. A command fills a plain struct, and the
 * `write` function kept in each field puts that member into the output object, in list order. Most
 * descriptions come from one macro, while `TrashEntry` builds its own by adapting the list of its
 * base struct. In the other direction, `parse_note_sort` turns a JSON value into an enumerator
 * through the variant names. The descriptions are function-local statics, so they need no set-up
 * call and one may use another while it is being built.
 */
#include "app/commands/types.h"

namespace velloran::app {

// Defines `describe()` for one record. The static local is built on the first call, with
// concurrent first callers waiting for it, and later calls return the same object, so the
// reference stays valid for the rest of the run. `#Type` makes the struct's name in the source its
// published name, so renaming the struct renames the entry too. `source_location::current()`
// expands where the macro is used, which gives each record its own location rather than this one.
// The variadic part takes the whole list of `field(...)` entries, as commas inside their
// parentheses do not split macro arguments.
#define VELLORAN_RECORD(Type, docs, ...)                                                          \
  const RecordInfo<Type>& Type::describe() {                                                     \
    static const RecordInfo<Type> info{#Type, docs, std::source_location::current(), {__VA_ARGS__}}; \
    return info;                                                                                 \
  }

// Key and member are given separately, so renaming a member leaves the JSON key alone, while
// changing the quoted text changes what the receiver reads. A member added to the struct but not
// listed here still compiles and is missing from the JSON. The optionals here are written as null
// when empty, not left out: a default-constructed value gives all four keys, each with null.
VELLORAN_RECORD(AppearanceSettingsDto, "",
                field("theme_mode", &AppearanceSettingsDto::theme_mode),
                field("accent_color", &AppearanceSettingsDto::accent_color),
                field("base_font_size", &AppearanceSettingsDto::base_font_size),
                field("css_theme", &AppearanceSettingsDto::css_theme))

VELLORAN_RECORD(CreatedNote, "", field("id", &CreatedNote::id), field("path", &CreatedNote::path))

VELLORAN_RECORD(EmbedStatus, " M13: 埋め込みの進捗 (pending = 未ベクトル化, active = ベクトル有り)。",
                field("pending", &EmbedStatus::pending), field("active", &EmbedStatus::active),
                field("model_loaded", &EmbedStatus::model_loaded,
                      " Whether meaning search has a model: loaded, or found and loaded on first use. False "
                      "without a model folder or while its last load failed."))

VELLORAN_RECORD(GraphDataDto,
                " The link graph: one node per live note, one edge per resolved wikilink. Nodes are places in"
                " `ids`; the live notes come first, in vault-path order, and `titles`, `tags` and `weights` hold"
                " one entry per live note at the same place. The ids after them are ends of edges that are no"
                " live note.",
                field("ids", &GraphDataDto::ids,
                      " Note ids: the live notes by vault path, then the ids only edges name, in first-named order"),
                field("titles", &GraphDataDto::titles, " Each live note's title; empty when it has none"),
                field("tags", &GraphDataDto::tags, " Each live note's tags"),
                field("weights", &GraphDataDto::weights,
                      " Each live note's number of resolved link rows (wikilinks and embeds) at either end"),
                field("edges", &GraphDataDto::edges,
                      " Two places in `ids` per resolved wikilink row, source then target, in database order"))

VELLORAN_RECORD(McpConfig, " Claude Desktop の「ローカル MCP サーバー」設定に貼る情報。",
                field("command", &McpConfig::command, " velloran 実行ファイルの絶対パス"),
                field("args", &McpConfig::args, " 起動引数 (mcp サブコマンド + vault 指定)"),
                field("snippet", &McpConfig::snippet, " claude_desktop_config.json に貼れる JSON スニペット"))

VELLORAN_RECORD(McpHttpInfo, "",
                field("token", &McpHttpInfo::token,
                      " Bearer トークン (workspace ローカル保存。無ければここで生成される)"),
                field("url", &McpHttpInfo::url, " LAN 内の他デバイスから接続する URL (自 IP が取れなければ localhost)"),
                field("serve_command", &McpHttpInfo::serve_command,
                      " サーバを常駐させる起動コマンド (launchd やターミナル用)"),
                field("running", &McpHttpInfo::running, " 現在ポートが listen 中か (= サーバ稼働中か)"))

VELLORAN_RECORD(NoteContent, "", field("id", &NoteContent::id), field("path", &NoteContent::path),
                field("body", &NoteContent::body), field("title", &NoteContent::title),
                field("frontmatter_json", &NoteContent::frontmatter_json,
                      " frontmatter (JSON 文字列、無ければ null)。フロントで JSON.parse して表示。"),
                field("starred", &NoteContent::starred))

VELLORAN_RECORD(NoteHistoryEntry, " バージョン履歴 1 件 (本文なし、メタのみ)。saved_at は Unix epoch 秒。",
                field("id", &NoteHistoryEntry::id), field("saved_at", &NoteHistoryEntry::saved_at))

VELLORAN_RECORD(NoteSlug, "", field("id", &NoteSlug::id), field("path", &NoteSlug::path),
                field("title", &NoteSlug::title),
                field("aliases", &NoteSlug::aliases,
                      " The note's aliases (frontmatter), in stored order: what link completion offers besides the title."))

VELLORAN_RECORD(NoteSummary, "", field("id", &NoteSummary::id), field("path", &NoteSummary::path),
                field("title", &NoteSummary::title), field("excerpt", &NoteSummary::excerpt),
                field("tags", &NoteSummary::tags),
                field("updated_at", &NoteSummary::updated_at,
                      " Unix epoch milliseconds. JS Number は 2^53 まで安全なので Unix ms timestamp なら f64 で十分。"),
                field("created_at", &NoteSummary::created_at), field("word_count", &NoteSummary::word_count),
                field("backlink_count", &NoteSummary::backlink_count), field("cover_url", &NoteSummary::cover_url),
                field("starred", &NoteSummary::starred))

VELLORAN_RECORD(ObsidianAppConfigDto,
                " `.obsidian/app.json` の取り込み結果を IPC で返す。フロントは画像解決や\n"
                " サイドバー / 検索フィルタに使う。Obsidian 以外の vault でも `None` ではなく\n"
                " デフォルト値の Some を返すことで、UI 側のコードを単純にする。",
                field("attachment_folder_kind", &ObsidianAppConfigDto::attachment_folder_kind,
                      " \"root\" / \"fixed\" / \"same_as_note\" / \"subfolder_of_note\""),
                field("attachment_folder_path", &ObsidianAppConfigDto::attachment_folder_path,
                      " fixed / subfolder_of_note の場合のパス (それ以外は空文字)"),
                field("user_ignore_filters", &ObsidianAppConfigDto::user_ignore_filters),
                field("new_link_format", &ObsidianAppConfigDto::new_link_format,
                      " \"shortest\" / \"relative\" / \"absolute\""),
                field("use_markdown_links", &ObsidianAppConfigDto::use_markdown_links))

VELLORAN_RECORD(ObsidianHotkeyDto, "", field("action", &ObsidianHotkeyDto::action),
                field("key", &ObsidianHotkeyDto::key))

VELLORAN_RECORD(ObsidianSettingsDto, "", field("obsidian_import", &ObsidianSettingsDto::obsidian_import),
                field("should_offer", &ObsidianSettingsDto::should_offer),
                field("appearance", &ObsidianSettingsDto::appearance), field("hotkeys", &ObsidianSettingsDto::hotkeys),
                field("themes", &ObsidianSettingsDto::themes))

VELLORAN_RECORD(RecentEntry, "", field("path", &RecentEntry::path))

VELLORAN_RECORD(ScanResult, "", field("inserted", &ScanResult::inserted), field("updated", &ScanResult::updated),
                field("unchanged", &ScanResult::unchanged), field("deleted", &ScanResult::deleted),
                field("note_count", &ScanResult::note_count))

VELLORAN_RECORD(SearchResult, "", field("note_id", &SearchResult::note_id),
                field("note_path", &SearchResult::note_path), field("title", &SearchResult::title),
                field("snippet", &SearchResult::snippet), field("score", &SearchResult::score),
                field("updated_at", &SearchResult::updated_at))

VELLORAN_RECORD(SidebarCounts, "", field("starred", &SidebarCounts::starred),
                field("trashed", &SidebarCounts::trashed))

VELLORAN_RECORD(TagCount, "", field("tag", &TagCount::tag), field("count", &TagCount::count))

VELLORAN_RECORD(TemplateDto, "", field("name", &TemplateDto::name), field("content", &TemplateDto::content))

VELLORAN_RECORD(VaultLocks,
                " 現在ロック中の項目 (note_id 集合 + folder path リスト) を返す。\n"
                " 起動時に 1 回引いて、ノート操作で再フェッチする。フロントの 🔒 アイコン表示用。",
                field("note_ids", &VaultLocks::note_ids,
                      " 直接ロック中のノート id (継承は含まない、UI は親フォルダ側も自分で見る)"),
                field("folder_paths", &VaultLocks::folder_paths, " 直接ロック中のフォルダ path"))

VELLORAN_RECORD(VaultStatus, "", field("vault_path", &VaultStatus::vault_path),
                field("workspace_dir", &VaultStatus::workspace_dir),
                field("has_obsidian", &VaultStatus::has_obsidian), field("note_count", &VaultStatus::note_count),
                field("obsidian_import", &VaultStatus::obsidian_import,
                      " M9: `imported` / `skipped` / `never` / null (= 未提示)"),
                field("obsidian_import_offer", &VaultStatus::obsidian_import_offer,
                      " M9: バナーを出すべきか (`has_obsidian && obsidian_import == null`)"))

VELLORAN_RECORD(VectorMap, "", field("points", &VectorMap::points), field("edges", &VectorMap::edges))

VELLORAN_RECORD(VectorMapEdge, " ベクトルマップの辺 (`points` の添字ペア)。意味的に近いノートを結ぶ。",
                field("a", &VectorMapEdge::a), field("b", &VectorMapEdge::b))

VELLORAN_RECORD(VectorMapPoint, "", field("note_id", &VectorMapPoint::note_id),
                field("title", &VectorMapPoint::title), field("path", &VectorMapPoint::path),
                field("x", &VectorMapPoint::x), field("y", &VectorMapPoint::y),
                field("cluster", &VectorMapPoint::cluster, " 意味クラスタ番号 (k-means)。フロントが色分けに使う。"))

#undef VELLORAN_RECORD

std::source_location EnumInfo<NoteSort>::declared() { return std::source_location::current(); }

// As for `NoteSort` above, `current()` is evaluated inside this body, so the result names this
// line and not the caller's. The variant names stay in the header as constants; this location
// alone needs a definition in a source file.
std::source_location EnumInfo<TrashRestore>::declared() { return std::source_location::current(); }

// The summary's fields as they are, then its own.
const RecordInfo<TrashEntry>& TrashEntry::describe() {
  // The list needs a loop, so a lambda called on the spot builds it and the finished record can
  // still be const. It runs once, on the first call, and calls `NoteSummary::describe()` from
  // within. That function must therefore never lead back here, since re-entering a static's
  // initialisation is undefined behaviour.
  static const RecordInfo<TrashEntry> info = [] {
    // Starts with no fields; the order of the `push_back` calls below becomes the order of the
    // JSON keys.
    RecordInfo<TrashEntry> out{"TrashEntry", "", std::source_location::current(), {}};
    // Going through the base's own list means that a field added to `NoteSummary`, or moved within
    // it, shows up in the trash list without an edit here.
    for (const auto& f : NoteSummary::describe().fields) {
      // A field of `NoteSummary` has a writer for that type, so it is wrapped in one that accepts
      // a `TrashEntry`; the call `write(v, o)` converts the entry to its base implicitly. The
      // writer is captured by value, so the closure does not depend on the loop variable. Name,
      // docs and type pass through unchanged, which keeps these keys identical to those of a plain
      // summary.
      out.fields.push_back(FieldInfo<TrashEntry>{f.name, f.docs, f.type, [write = f.write](const TrashEntry& v,
                                                                                        base::Json& o) { write(v, o); }});
    }
    // Comes last, so `restore` is the twelfth key, after the eleven of the summary. It can use
    // `field` directly because the member is declared in `TrashEntry` itself; a pointer to an
    // inherited one, such as `&TrashEntry::title`, has the type `std::string NoteSummary::*`.
    out.fields.push_back(field("restore", &TrashEntry::restore));
    return out;
  }();
  return info;
}

// Works in two steps: `read_variant` finds the position of the name in the variant list, and that
// position is then cast to the enum. For example, "TitleAsc" is at position 2 and becomes
// `NoteSort::TitleAsc`. A value that is no listed name, or no string at all, comes back as an
// error text for the caller to report.
base::Result<NoteSort, std::string> parse_note_sort(const base::Json& value) {
  const auto& v = EnumInfo<NoteSort>::variants;
  // The bounds come from the array itself, so a variant added in the header is accepted here
  // without a change.
  auto index = read_variant(value, EnumInfo<NoteSort>::name, {std::begin(v), std::end(v)});
  if (!index) return base::fail(std::move(index.error()));
  // Valid only while the enumerators and `variants` are in the same order, with the enumerators
  // counting from 0. The compiler does not check this: swapping two names in just one of the lists
  // would still build and silently select another sort.
  return static_cast<NoteSort>(*index);
}

}  // namespace velloran::app
