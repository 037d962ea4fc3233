/*
 * Checks the command registry against a hand-written copy of the command table. Tests pass a fresh
 * TypeTable to command_registry, which fills it with named types while returning the signatures.
 * Small helpers turn arguments, types and hidden arguments into the wording of kRows, so a
 * mismatch shows up as readable text. Separate tests cover the argument keys sent by the front
 * end, the collected types and their definitions, and the documentation texts. The collection must
 * be filled before its types can be looked up, and the pointers it hands out belong to it.
 */
#include "app/commands/table.h"

#include <gtest/gtest.h>

#include <set>

#include "app/commands/types.h"

namespace velloran::app {
namespace {

// The notation of the command table: "text or null", "list of NoteSummary", "map text → text".
std::string notation(const TypeExpr& t) {
  // Recursive: wrappers add their words around the text of their inner type, so a List of a
  // NoteSummary reference becomes "list of " plus "NoteSummary".
  switch (t.kind) {
    case TypeExpr::Kind::Primitive:
      switch (t.primitive) {
        case Primitive::Text: return "text";
        case Primitive::Bool: return "bool";
        case Primitive::I32: return "int32";
        case Primitive::U32: return "uint32";
        case Primitive::F32: return "float32";
        case Primitive::F64: return "float64";
        // Primitives that the table does not use leave both switches and end as "?". No row
        // contains that text, so such a type makes the comparison fail.
        default: break;
      }
      break;
    // at() throws when a wrapper lacks its inner type, which fails the test instead of reading
    // past the end of items.
    case TypeExpr::Kind::Nullable: return notation(t.items.at(0)) + " or null";
    case TypeExpr::Kind::List: return "list of " + notation(t.items.at(0));
    case TypeExpr::Kind::Map: return "map " + notation(t.items.at(0)) + " → " + notation(t.items.at(1));
    case TypeExpr::Kind::Unit: return "nothing";
    // A reference prints its name and is not followed, so a type that refers to itself cannot
    // cause endless recursion here. The number in its TypeId is not compared.
    case TypeExpr::Kind::Reference: return t.reference.name;
    // Record and Enum bodies have no notation of their own. They are reached through a named type,
    // which prints as a Reference.
    default: break;
  }
  return "?";
}

// One expected command, held as text so that a row reads like the table. The result column gives
// the success type alone; fallible adds the error type, which the test checks separately.
struct Row {
  std::string name;
  bool asynchronous;
  std::string args;
  std::string result;
  bool fallible;
  // Values that the shell supplies, listed in signature order. They are kept apart from args
  // because the front end does not send them.
  std::string hidden;
};

// The command table as published to the front end, row for row.
const Row kRows[] = {
      {"ping", false, "none", "text", false, "none"},
      {"os_locale", false, "none", "text or null", false, "none"},
      {"vault_pick_existing", true, "path: text", "VaultStatus", true, "app, state"},
      {"vault_create_new", true, "path: text, locale: text or null", "VaultStatus", true, "app, state"},
      {"vault_status", true, "none", "VaultStatus or null", true, "state"},
      {"vault_default_new_path", false, "none", "text", true, "none"},
      {"vault_recent", false, "none", "list of RecentEntry", true, "none"},
      {"vault_auto_open_pending", false, "none", "bool", false, "none"},
      {"vault_close", true, "none", "nothing", true, "state, engine"},
      {"notes_scan", true, "none", "ScanResult", true, "state"},
      {"vault_reset_index", true, "none", "ScanResult", true, "state"},
      {"notes_list", true, "sort: NoteSort, limit: int32, offset: int32", "list of NoteSummary", true, "state"},
      {"query_notes", true, "query: text", "list of NoteSummary", true, "state"},
      {"vector_map", true, "note_ids: list of text", "VectorMap", true, "state"},
      {"notes_paths", true, "none", "list of NoteSlug", true, "state"},
      {"note_read", true, "id: text", "NoteContent", true, "state"},
      {"note_write", true, "id: text, body: text", "NoteSummary", true, "state"},
      {"note_history_list", true, "id: text", "list of NoteHistoryEntry", true, "state"},
      {"note_history_get", true, "entry_id: float64", "text", true, "state"},
      {"note_create", true, "title: text, relative_path: text or null", "CreatedNote", true, "state"},
      {"note_import", true, "filename: text, content: text, folder: text or null", "CreatedNote", true, "state"},
      {"templates_list", true, "folder: text", "list of TemplateDto", true, "state"},
      {"obsidian_templates_folder", true, "none", "text or null", true, "state"},
      {"export_write", true, "path: text, content: text", "nothing", true, "none"},
      {"export_write_bytes", true, "path: text, bytes_b64: text", "nothing", true, "none"},
      {"open_path", false, "path: text", "nothing", true, "none"},
      {"note_backlinks", true, "id: text", "list of NoteSummary", true, "state"},
      {"note_related", true, "id: text, limit: uint32", "list of NoteSummary", true, "state"},
      {"vault_tags", true, "none", "list of TagCount", true, "state"},
      {"search_notes", true, "query: text, limit: int32 or null, mode: text or null", "list of SearchResult", true, "state, engine"},
      {"graph_data", true, "none", "GraphDataDto", true, "state"},
      {"obsidian_settings", true, "none", "ObsidianSettingsDto", true, "state"},
      {"obsidian_import", true, "strategy: text", "ObsidianSettingsDto", true, "state"},
      {"obsidian_theme_css", true, "name: text", "text", true, "state"},
      {"obsidian_set_css_theme", true, "css_theme: text or null", "ObsidianSettingsDto", true, "state"},
      {"attachment_save", true, "note_path: text or null, filename: text, ext_hint: text or null, bytes_b64: text", "text", true, "state"},
      {"vault_image_basenames", true, "none", "map text → text", true, "state"},
      {"note_rename", true, "id: text, new_relative_path: text", "text", true, "state"},
      {"note_delete", true, "id: text", "nothing", true, "state"},
      {"notes_trash", true, "none", "list of TrashEntry", true, "state"},
      {"sidebar_counts", true, "none", "SidebarCounts", true, "state"},
      {"note_restore", true, "id: text", "nothing", true, "state"},
      {"note_purge", true, "id: text", "nothing", true, "state"},
      {"note_purge_all", true, "none", "nothing", true, "state"},
      {"note_set_starred", true, "id: text, value: bool", "nothing", true, "state"},
      {"note_set_locked", true, "id: text, value: bool", "nothing", true, "state"},
      {"folder_set_locked", true, "path: text, value: bool", "nothing", true, "state"},
      {"vault_locks", true, "none", "VaultLocks", true, "state"},
      {"vault_folders", true, "none", "list of text", true, "state"},
      {"vault_obsidian_config", true, "none", "ObsidianAppConfigDto", true, "state"},
      {"folder_create", true, "relative_path: text", "nothing", true, "state"},
      {"folder_rename", true, "old_path: text, new_path: text", "nothing", true, "state"},
      {"folder_delete", true, "relative_path: text", "nothing", true, "state"},
      {"embed_status", true, "none", "EmbedStatus", true, "state, engine"},
      {"mcp_config", true, "none", "McpConfig", true, "state"},
      {"mcp_http_info", true, "none", "McpHttpInfo", true, "state"},
      {"mcp_http_regenerate_token", true, "none", "text", true, "state"},
      {"mcp_http_autostart_get", true, "none", "bool", true, "none"},
      {"mcp_http_set_autostart", true, "enabled: bool", "nothing", true, "state"},
      {"semantic_threshold", true, "none", "float32", true, "state"},
      {"set_semantic_threshold", true, "value: float32", "float32", true, "state"},
};

// Uses the declared names, not the keys they travel under: bytes_b64 stays "bytes_b64: text" here,
// and arg_key has its own test. An empty list must give "none" to match the rows.
std::string args_notation(const CommandSignature& c) {
  if (c.args.empty()) return "none";
  std::string out;
  for (const auto& a : c.args) {
    // The separator goes in front of an argument once something has been written, so there is no
    // leading or trailing comma.
    if (!out.empty()) out += ", ";
    out += a.name + ": " + notation(a.type);
  }
  return out;
}

// Order counts: State followed by Engine gives "state, engine", and the reverse order would not
// match the row.
std::string hidden_notation(const CommandSignature& c) {
  if (c.hidden.empty()) return "none";
  std::string out;
  for (HiddenArg h : c.hidden) {
    if (!out.empty()) out += ", ";
    // The last branch takes whatever is neither App nor State, so a further HiddenArg value would
    // be printed as "engine" until it gets a branch here.
    out += h == HiddenArg::App ? "app" : h == HiddenArg::State ? "state" : "engine";
  }
  return out;
}

TEST(CommandTable, MatchesThePublishedTableRowForRow) {
  TypeTable types;
  const auto table = command_registry(types);
  // Fatal on purpose: the loop uses one index for both tables and would run past kRows if the
  // registry were longer.
  ASSERT_EQ(table.size(), std::size(kRows));
  // Rows are paired by position, not by name, so inserting a command in one table without the
  // other shifts the later comparisons.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& c = table[i];
    const auto& r = kRows[i];
    // Adds the expected command name to failures in this iteration; the messages would otherwise
    // not say which row they belong to.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(c.asynchronous, r.asynchronous);
    EXPECT_EQ(args_notation(c), r.args);
    EXPECT_EQ(notation(c.result.value), r.result);
    // A command without a payload still needs Fallible or Value here, with Unit as its value type.
    // vault_close, for example, is Fallible and prints "nothing"; Kind::None matches no row.
    EXPECT_EQ(c.result.kind, r.fallible ? CommandResult::Kind::Fallible : CommandResult::Kind::Value);
    // The error type has meaning for fallible results alone. In the others it may keep its
    // default, Unit, which would print as "nothing".
    if (r.fallible) {
      EXPECT_EQ(notation(c.result.error), "IpcError");
    }
    EXPECT_EQ(hidden_notation(c), r.hidden);
    EXPECT_FALSE(c.deprecated.has_value());
  }
}

TEST(CommandTable, ArgumentKeysAreLowerCamelCase) {
  // Covers a digit kept after a moved capital (bytesB64), several underscores in one name
  // (newRelativePath) and names without an underscore, which must come back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"note_ids", "noteIds"},         {"entry_id", "entryId"},     {"relative_path", "relativePath"},
      {"bytes_b64", "bytesB64"},       {"css_theme", "cssTheme"},   {"note_path", "notePath"},
      {"ext_hint", "extHint"},         {"new_relative_path", "newRelativePath"},
      {"old_path", "oldPath"},         {"new_path", "newPath"},     {"path", "path"},
      {"value", "value"},
  };
  for (const auto& [declared, key] : cases) EXPECT_EQ(arg_key(declared), key);

  // Exactly those declared names change; every other travels as it stands.
  TypeTable types;
  // A set, because several commands share an argument name: relative_path occurs in note_create,
  // folder_create and folder_delete but counts once.
  std::set<std::string> changed;
  for (const auto& c : command_registry(types)) {
    for (const auto& a : c.args) {
      if (arg_key(a.name) != a.name) changed.insert(a.name);
    }
  }
  EXPECT_EQ(changed, (std::set<std::string>{"note_ids", "entry_id", "relative_path", "bytes_b64", "css_theme",
                                            "note_path", "ext_hint", "new_relative_path", "old_path", "new_path"}));
}

TEST(CommandTable, TypeCollectionHoldsTheThirtyTypesByName) {
  TypeTable types;
  // The signatures are dropped here; the call is made for its effect on types.
  command_registry(types);
  std::vector<std::string> names;
  for (const NamedType* t : types.types()) names.push_back(t->name);
  // Listed in byte-wise name order, the order in which TypeTable iterates. Types that no command
  // names directly also belong here: AppearanceSettingsDto is reached through a field of
  // ObsidianSettingsDto.
  const std::vector<std::string> expected = {
      "AppearanceSettingsDto", "CreatedNote",          "EmbedStatus",       "GraphDataDto",
      "IpcError",             "McpConfig",         "McpHttpInfo",      "NoteContent",
      "NoteHistoryEntry",      "NoteSlug",             "NoteSort",          "NoteSummary",      "ObsidianAppConfigDto",
      "ObsidianHotkeyDto",     "ObsidianSettingsDto",  "RecentEntry",       "ScanResult",       "SearchResult",
      "SidebarCounts",         "TagCount",             "TemplateDto",       "TrashEntry",       "TrashRestore",
      "VaultLocks",            "VaultStatus",          "VectorMap",         "VectorMapEdge",    "VectorMapPoint"};
  EXPECT_EQ(names, expected);

  // Building again into the filled collection changes nothing and gives the same entries.
  const auto again = command_registry(types);
  // TypeTable::reference does not build an identity that is already present, so a second pass must
  // leave the size as it was.
  EXPECT_EQ(types.types().size(), expected.size());
  // The number of rows in kRows; adding or removing a command changes this value too.
  EXPECT_EQ(again.size(), 61u);
}

TEST(CommandTable, NamedTypeDefinitions) {
  TypeTable types;
  command_registry(types);
  const NamedType* summary = types.find("NoteSummary");
  // find gives null for an unknown name, so the test has to stop before the dereferences below.
  ASSERT_NE(summary, nullptr);
  ASSERT_EQ(summary->body.kind, TypeExpr::Kind::Record);
  std::vector<std::string> fields;
  // Joins name and type into one string, so a single comparison covers the names, types and order
  // of the fields.
  for (const auto& f : summary->body.fields) fields.push_back(f.name + ": " + notation(f.type));
  EXPECT_EQ(fields, (std::vector<std::string>{"id: text", "path: text", "title: text", "excerpt: text",
                                              "tags: list of text", "updated_at: float64", "created_at: float64",
                                              "word_count: int32", "backlink_count: int32",
                                              "cover_url: text or null", "starred: bool"}));
  // Index 5 is updated_at in the list above. The text keeps the space that follows the comment
  // marker.
  EXPECT_EQ(summary->body.fields[5].docs,
            " Unix epoch milliseconds. JS Number は 2^53 まで安全なので Unix ms timestamp なら f64 で十分。");

  const NamedType* sort = types.find("NoteSort");
  ASSERT_NE(sort, nullptr);
  ASSERT_EQ(sort->body.kind, TypeExpr::Kind::Enum);
  std::vector<std::string> variants;
  // Declaration order matters: to_json uses the enumerator's value as an index into the variant
  // names, so a reordered list would send the wrong name.
  for (const auto& v : sort->body.variants) variants.push_back(v.name);
  EXPECT_EQ(variants, (std::vector<std::string>{"UpdatedDesc", "CreatedDesc", "TitleAsc", "WordCountDesc"}));

  const NamedType* settings = types.find("ObsidianSettingsDto");
  ASSERT_NE(settings, nullptr);
  // Positions 2 and 3 hold an optional record and a list of records, which shows that wrappers
  // keep the reference to their inner named type.
  EXPECT_EQ(notation(settings->body.fields[2].type), "AppearanceSettingsDto or null");
  EXPECT_EQ(notation(settings->body.fields[3].type), "list of ObsidianHotkeyDto");

  EXPECT_EQ(types.find("ObsidianAppConfigDto")->docs,
            " `.obsidian/app.json` の取り込み結果を IPC で返す。フロントは画像解決や\n"
            " サイドバー / 検索フィルタに使う。Obsidian 以外の vault でも `None` ではなく\n"
            " デフォルト値の Some を返すことで、UI 側のコードを単純にする。");
  // Locations feed the number in a TypeId. A leading "/" would mean that the repository prefix was
  // not removed and that the identity depends on the build directory.
  for (const NamedType* t : types.types()) {
    EXPECT_FALSE(t->location.file.empty()) << t->name;
    EXPECT_FALSE(t->location.file.starts_with("/")) << t->name;
  }
}

TEST(CommandTable, DocumentationTexts) {
  TypeTable types;
  std::map<std::string, std::string> docs;
  for (const auto& c : command_registry(types)) docs[c.name] = c.docs;
  // Count before the lookups below: operator[] on the map adds an empty text for a missing name,
  // which would raise the number. Documenting one of these commands lowers it.
  EXPECT_EQ(std::count_if(docs.begin(), docs.end(), [](const auto& d) { return d.second.empty(); }), 23);
  // Empty comment lines stay empty lines; indentation inside the comment is kept.
  EXPECT_EQ(docs["note_related"],
            " 指定ノートに意味的に近いノートを最大 `limit` 件返す。\n\n"
            " 各ノートの active なチャンク埋め込みを平均した「ノートセントロイド」同士の\n"
            " コサイン類似度で並べる。N=数千程度なら HNSW 構築コストより素朴に全件\n"
            " 内積を取る方が速いので HNSW は使わない。\n\n"
            " `lock` 中のノートは MCP 同様に除外する (右ペインに出すと意味なくロック先が\n"
            " バレるため)。");
  EXPECT_TRUE(docs["vault_folders"].find("\n   1. `.md` を 1 つも含まないフォルダ") != std::string::npos);
  EXPECT_TRUE(docs["os_locale"].starts_with(" ネイティブ OS のロケール (例: \"en-US\", \"ja-JP\")。取得不能なら None。\n"
                                            " フロントの初期言語判定に使う (明確に日本語でなければ英語)。webview の\n"));
  // Two line breaks mean three lines of text, with no break after the last.
  EXPECT_EQ(std::count(docs["os_locale"].begin(), docs["os_locale"].end(), '\n'), 2);
}

}  // namespace
}  // namespace velloran::app
