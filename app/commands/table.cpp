/*
 * Builds the list of signatures that describes the callable commands to the rest of the program,
 * without running or binding any handler. Each row names its C++ types as template arguments; the
 * Builder turns them into type expressions and, in the same step, lets them register in the
 * caller's TypeTable, so the returned list and the filled table belong together. Rows are appended
 * in the order written, and that order is the order of the result. A row is a plain declaration:
 * its name, argument keys and types have to match what the dispatcher accepts, and nothing here
 * checks that they do.
 */
#include "app/commands/table.h"

#include "app/commands/types.h"
#include "app/ipc_error.h"

namespace velloran::app {

namespace {

// Named flags for the second parameter of add, so that a row does not carry a bare true or false.
// Each kSync row below has an empty hidden list; rows that take State or Engine are kAsync.
constexpr bool kSync = false;
constexpr bool kAsync = true;

// Collects rows for one run of command_registry. The helpers arg, value and fallible are evaluated
// while the parameters of add are being prepared, so a row's types have reached the TypeTable
// before the row itself is in out.
class Builder {
 public:
  explicit Builder(TypeTable& types) : types_(types) {}

  // Describes one visible argument. T carries the optionality: std::optional<std::int32_t> for
  // "limit" in search_notes lets a caller leave the key out, while the plain std::int32_t in
  // notes_list declares it as required. The name is the key the front end sends, so changing it
  // breaks existing callers even though this code still compiles.
  template <class T>
  ArgDef arg(std::string_view name) {
    return ArgDef{std::string(name), type_expr<T>(types_)};
  }

  // A result the command answers whatever happens.
  template <class T>
  CommandResult value() {
    // The empty last member means there is no error side, so a row built this way does not ask for
    // IpcError. Use it just for commands that have an answer in every situation, as ping does.
    return CommandResult{CommandResult::Kind::Value, type_expr<T>(types_), {}};
  }

  // The success type, then IpcError as the error side.
  template <class T>
  CommandResult fallible() {
    // The success type is resolved in its own statement, which puts it and the types it reaches
    // ahead of IpcError in the order of registration.
    TypeExpr ok = type_expr<T>(types_);
    // The error type is the same for each fallible command, which lets a caller handle failures in
    // one way: the kind, message and retriable fields do not depend on the command.
    return CommandResult{CommandResult::Kind::Fallible, std::move(ok), type_expr<IpcError>(types_)};
  }

  // Appends without looking for an existing row of the same name, so uniqueness is up to whoever
  // edits the table. Rows without documentation pass an empty string for docs. In the others each
  // non-empty line starts with a space and lines are joined by \n, with none after the last; keep
  // to that form when adding text.
  void add(std::string_view name, bool asynchronous, std::vector<ArgDef> args, CommandResult result,
           std::vector<HiddenArg> hidden, std::string_view docs) {
    // The members are filled by position, and the order differs from the parameters: docs comes
    // before the hidden arguments here. The std::nullopt between them is a member that no row
    // sets. args, result and hidden are taken by value and moved on, so their vectors are not
    // copied a second time.
    out.push_back(CommandSignature{std::string(name), asynchronous, std::move(args), std::move(result),
                                   std::string(docs), std::nullopt, std::move(hidden)});
  }

  // Rows in call order. It is public because command_registry moves it out once the last row has
  // been added.
  std::vector<CommandSignature> out;

 private:
  // Borrowed from the caller, not owned: the registrations outlive this Builder, and the table has
  // to exist for as long as rows are being added.
  TypeTable& types_;
};

}  // namespace

// To add a command, insert one add call at the place it should take in the result. Rows run
// strictly one after another, so a type is first requested by the earliest row that names it, for
// example VaultStatus by vault_pick_existing. Within a single row C++ does not fix whether the
// arguments or the result are evaluated first, so nothing should depend on that order.
std::vector<CommandSignature> command_registry(TypeTable& types) {
  Builder b(types);
  b.add("ping", kSync, {}, b.value<std::string>(), {}, "");
  b.add("os_locale", kSync, {}, b.value<std::optional<std::string>>(), {},
        " ネイティブ OS のロケール (例: \"en-US\", \"ja-JP\")。取得不能なら None。\n"
        " フロントの初期言語判定に使う (明確に日本語でなければ英語)。webview の\n"
        " `navigator.language` ではなく OS 自体の言語設定を読む。");
  // Hidden arguments are kept apart from the visible ones, so a front-end caller passes just
  // "path" here. App is requested by this row and the next one alone.
  b.add("vault_pick_existing", kAsync, {b.arg<std::string>("path")}, b.fallible<VaultStatus>(), {HiddenArg::App, HiddenArg::State}, "");
  b.add("vault_create_new", kAsync, {b.arg<std::string>("path"), b.arg<std::optional<std::string>>("locale")}, b.fallible<VaultStatus>(), {HiddenArg::App, HiddenArg::State}, "");
  // Three outcomes are possible: a status, an empty optional when no vault is open, and an
  // IpcError. The empty case is an ordinary answer and should not be handled as a failure.
  b.add("vault_status", kAsync, {}, b.fallible<std::optional<VaultStatus>>(), {HiddenArg::State}, "");
  b.add("vault_default_new_path", kSync, {}, b.fallible<std::string>(), {}, "");
  b.add("vault_recent", kSync, {}, b.fallible<std::vector<RecentEntry>>(), {}, "");
  b.add("vault_auto_open_pending", kSync, {}, b.value<bool>(), {},
        " 起動時、前回 vault を自動で開けそうか (= 開くのを待つべきか) を返す。\n"
        " フロントは `vault_status()` が未オープンを返した時にこれを見て、\n"
        " true なら `vault://opened` を待ち、false なら即オンボーディングを出す。\n"
        " `auto_open_last_vault` の成功条件 (recent あり・存在・manifest あり) を反映する。");
  // Unit as the success type means that the command reports success without data; the caller
  // learns only whether it failed.
  b.add("vault_close", kAsync, {}, b.fallible<Unit>(), {HiddenArg::State, HiddenArg::Engine}, "");
  b.add("notes_scan", kAsync, {}, b.fallible<ScanResult>(), {HiddenArg::State}, "");
  b.add("vault_reset_index", kAsync, {}, b.fallible<ScanResult>(), {HiddenArg::State},
        " アプリケーションの初期化。内部の索引データ (ノート/リンク/タグ/チャンク/\n"
        " 埋め込みベクトル) をすべて破棄し、ノートファイルから作り直す。\n"
        " `.md` ファイル自体には一切触れない。");
  b.add("notes_list", kAsync, {b.arg<NoteSort>("sort"), b.arg<std::int32_t>("limit"), b.arg<std::int32_t>("offset")}, b.fallible<std::vector<NoteSummary>>(), {HiddenArg::State}, "");
  b.add("query_notes", kAsync, {b.arg<std::string>("query")}, b.fallible<std::vector<NoteSummary>>(), {HiddenArg::State},
        " P4-1: クエリ DSL でノートを絞り込む。\n"
        " 構文エラーは `QuerySyntax` エラーで返す。空クエリは全件 (updated 降順)。");
  b.add("vector_map", kAsync, {b.arg<std::vector<std::string>>("note_ids")}, b.fallible<VectorMap>(), {HiddenArg::State},
        " P4-4: ノート埋め込みを UMAP で 2D に投影し、意味的近傍の辺とともに返す。\n"
        " 埋め込みを持つノートだけが対象 (チャンク未生成のノートは出ない)。");
  b.add("notes_paths", kAsync, {}, b.fallible<std::vector<NoteSlug>>(), {HiddenArg::State}, "");
  b.add("note_read", kAsync, {b.arg<std::string>("id")}, b.fallible<NoteContent>(), {HiddenArg::State}, "");
  b.add("note_write", kAsync, {b.arg<std::string>("id"), b.arg<std::string>("body")}, b.fallible<NoteSummary>(), {HiddenArg::State}, "");
  b.add("note_history_list", kAsync, {b.arg<std::string>("id")}, b.fallible<std::vector<NoteHistoryEntry>>(), {HiddenArg::State}, "");
  // The entry id is a double, unlike the string ids of notes. A double holds each whole number
  // exactly only up to 2^53 = 9007199254740992; the next one, 9007199254740993, would be rounded
  // to a neighbour and so name another entry.
  b.add("note_history_get", kAsync, {b.arg<double>("entry_id")}, b.fallible<std::string>(), {HiddenArg::State}, "");
  b.add("note_create", kAsync, {b.arg<std::string>("title"), b.arg<std::optional<std::string>>("relative_path")}, b.fallible<CreatedNote>(), {HiddenArg::State},
        " 新規ノートを作成する。relative_path が空 or 与えられない場合は title から生成。\n"
        " 既存ノートと衝突したら数字 suffix を付ける。");
  b.add("note_import", kAsync, {b.arg<std::string>("filename"), b.arg<std::string>("content"), b.arg<std::optional<std::string>>("folder")}, b.fallible<CreatedNote>(), {HiddenArg::State},
        " 外部の .md ファイルをウィンドウにドロップしてインポートする。\n"
        " folder が指定されればそのフォルダ配下、なければ vault 直下に書き込む。");
  b.add("templates_list", kAsync, {b.arg<std::string>("folder")}, b.fallible<std::vector<TemplateDto>>(), {HiddenArg::State},
        " 指定フォルダ (vault 相対) にある .md ファイルを\n"
        " テンプレートとして name + content で列挙する (名前順)。");
  b.add("obsidian_templates_folder", kAsync, {}, b.fallible<std::optional<std::string>>(), {HiddenArg::State},
        " `.obsidian/templates.json` からテンプレートフォルダ (vault 相対) を読む。\n"
        " 既存 Obsidian Vault のテンプレートフォルダ設定をそのまま使うため。");
  b.add("export_write", kAsync, {b.arg<std::string>("path"), b.arg<std::string>("content")}, b.fallible<Unit>(), {}, " エクスポート: 指定された絶対パスにテキストを書き出す (HTML エクスポート用)。");
  // Binary content travels as a string, because JSON has no type for raw bytes. attachment_save
  // uses the same key for the same reason.
  b.add("export_write_bytes", kAsync, {b.arg<std::string>("path"), b.arg<std::string>("bytes_b64")}, b.fallible<Unit>(), {}, " エクスポート: 指定された絶対パスにバイト列を書き出す (PDF エクスポート用)。");
  b.add("open_path", kSync, {b.arg<std::string>("path")}, b.fallible<Unit>(), {}, " 指定パスを OS の既定アプリで開く (エクスポートしたファイルを開く用)。");
  b.add("note_backlinks", kAsync, {b.arg<std::string>("id")}, b.fallible<std::vector<NoteSummary>>(), {HiddenArg::State}, "");
  // limit is required and unsigned here, in contrast to the optional signed one of search_notes,
  // so the two are not interchangeable for a caller.
  b.add("note_related", kAsync, {b.arg<std::string>("id"), b.arg<std::uint32_t>("limit")}, b.fallible<std::vector<NoteSummary>>(), {HiddenArg::State},
        " 指定ノートに意味的に近いノートを最大 `limit` 件返す。\n"
        "\n"
        " 各ノートの active なチャンク埋め込みを平均した「ノートセントロイド」同士の\n"
        " コサイン類似度で並べる。N=数千程度なら HNSW 構築コストより素朴に全件\n"
        " 内積を取る方が速いので HNSW は使わない。\n"
        "\n"
        " `lock` 中のノートは MCP 同様に除外する (右ペインに出すと意味なくロック先が\n"
        " バレるため)。");
  b.add("vault_tags", kAsync, {}, b.fallible<std::vector<TagCount>>(), {HiddenArg::State}, " vault 内の全タグを付与ノート数付きで列挙 (件数降順)。Sidebar のタグ一覧用。");
  // limit is signed and optional, and odd values are bounded instead of refused: without it at
  // most 50 results come back, 1000 gives at most 200, and both 0 and -5 give one. mode is a plain
  // string, so the signature cannot restrict it; null acts as "hybrid", "keyword" leaves the
  // vectors out, and anything else, even "Keyword", ends in an InvalidArg error.
  b.add("search_notes", kAsync, {b.arg<std::string>("query"), b.arg<std::optional<std::int32_t>>("limit"), b.arg<std::optional<std::string>>("mode")}, b.fallible<std::vector<SearchResult>>(), {HiddenArg::State, HiddenArg::Engine},
        " M14: ハイブリッド検索。キーワード検索 (LIKE) とベクトル検索 (HNSW) の\n"
        " 結果を RRF で融合して note 単位で返す。\n"
        " ベクトル検索が使えない時はキーワード検索のみにフォールバックする。");
  b.add("graph_data", kAsync, {}, b.fallible<GraphDataDto>(), {HiddenArg::State}, " Force-directed graph 用データ。5 秒キャッシュ、`vault://changed` で bust。");
  b.add("obsidian_settings", kAsync, {}, b.fallible<ObsidianSettingsDto>(), {HiddenArg::State}, "");
  b.add("obsidian_import", kAsync, {b.arg<std::string>("strategy")}, b.fallible<ObsidianSettingsDto>(), {HiddenArg::State}, "");
  b.add("obsidian_theme_css", kAsync, {b.arg<std::string>("name")}, b.fallible<std::string>(), {HiddenArg::State}, "");
  b.add("obsidian_set_css_theme", kAsync, {b.arg<std::optional<std::string>>("css_theme")}, b.fallible<ObsidianSettingsDto>(), {HiddenArg::State}, "");
  b.add("attachment_save", kAsync, {b.arg<std::optional<std::string>>("note_path"), b.arg<std::string>("filename"), b.arg<std::optional<std::string>>("ext_hint"), b.arg<std::string>("bytes_b64")}, b.fallible<std::string>(), {HiddenArg::State},
        " 画像等のバイナリを vault に保存し、vault 相対パスを返す。Obsidian の\n"
        " \"Same folder as current note\" デフォルト相当: `note_path` (現在編集中ノート)\n"
        " と同じフォルダに保存。`note_path` が None なら vault root に保存。\n"
        " 返り値は vault 相対パス。wikilink 用 basename は呼び出し側で抜き出す。");
  b.add("vault_image_basenames", kAsync, {}, b.fallible<TextMap>(), {HiddenArg::State},
        " Vault 内の画像ファイル basename (lowercased) → vault 相対 path の map を返す。\n"
        " wikilink `![[icon.png]]` (basename のみ) を実 path に解決するのに使う。");
  b.add("note_rename", kAsync, {b.arg<std::string>("id"), b.arg<std::string>("new_relative_path")}, b.fallible<std::string>(), {HiddenArg::State},
        " ノートをリネーム or 別フォルダに移動。new_relative_path は拡張子不要 (自動で .md 補完)。\n"
        " 既存ファイル衝突時は数字 suffix を付ける。");
  b.add("note_delete", kAsync, {b.arg<std::string>("id")}, b.fallible<Unit>(), {HiddenArg::State}, "");
  b.add("notes_trash", kAsync, {}, b.fallible<std::vector<TrashEntry>>(), {HiddenArg::State}, " ゴミ箱: soft-delete されたノートを一覧する (削除が新しい順)。");
  b.add("sidebar_counts", kAsync, {}, b.fallible<SidebarCounts>(), {HiddenArg::State},
        " サイドバー用の軽量カウント (スター付き / ゴミ箱)。\n"
        " 全件 notesList / notesTrash を取って数えると自動保存のたびに全テーブル転送に\n"
        " なるため、COUNT だけを返す。");
  b.add("note_restore", kAsync, {b.arg<std::string>("id")}, b.fallible<Unit>(), {HiddenArg::State}, " ゴミ箱から復元: `.trash/<id>.md` を元の場所へ戻し、行を生存に戻す。");
  // Has exactly the same signature as note_delete and note_restore, so no type check would notice
  // if a caller mixed them up, although only this one is final.
  b.add("note_purge", kAsync, {b.arg<std::string>("id")}, b.fallible<Unit>(), {HiddenArg::State}, " ゴミ箱から完全削除: `.trash/<id>.md` と DB 行を本当に消す。元に戻せない。");
  b.add("note_purge_all", kAsync, {}, b.fallible<Unit>(), {HiddenArg::State}, " ゴミ箱を空にする: 削除済みノートをすべて完全削除する。元に戻せない。");
  b.add("note_set_starred", kAsync, {b.arg<std::string>("id"), b.arg<bool>("value")}, b.fallible<Unit>(), {HiddenArg::State}, " ノートのスター (お気に入り) フラグを設定する。");
  b.add("note_set_locked", kAsync, {b.arg<std::string>("id"), b.arg<bool>("value")}, b.fallible<Unit>(), {HiddenArg::State},
        " ノートのロック状態を設定する。MCP からの参照を防ぐ用途。GUI 上の表示・編集は\n"
        " 制限しない (ユーザ自身は使える)。");
  b.add("folder_set_locked", kAsync, {b.arg<std::string>("path"), b.arg<bool>("value")}, b.fallible<Unit>(), {HiddenArg::State},
        " フォルダ単位でロックする / 解除する。配下のすべてのノートが MCP から隠れる\n"
        " (継承)。`path` は vault 相対のフォルダパス (例: \"english-test\")。");
  b.add("vault_locks", kAsync, {}, b.fallible<VaultLocks>(), {HiddenArg::State}, "");
  b.add("vault_folders", kAsync, {}, b.fallible<std::vector<std::string>>(), {HiddenArg::State},
        " vault 内のフォルダ一覧。Sidebar の folder tree のソース。\n"
        "\n"
        " 除外ルール:\n"
        "   1. `.md` を 1 つも含まないフォルダ (attachment-only な `_resources` /\n"
        "      Bear 形式 `*.resources` / Obsidian の attachments 等を自動で隠す)\n"
        "   2. `.obsidian/app.json` の `userIgnoreFilters` に該当するもの\n"
        "   3. `attachmentFolderPath` が固定フォルダ指定なら、そのフォルダも除外");
  b.add("vault_obsidian_config", kAsync, {}, b.fallible<ObsidianAppConfigDto>(), {HiddenArg::State}, "");
  b.add("folder_create", kAsync, {b.arg<std::string>("relative_path")}, b.fallible<Unit>(), {HiddenArg::State}, " 空フォルダを作成。");
  b.add("folder_rename", kAsync, {b.arg<std::string>("old_path"), b.arg<std::string>("new_path")}, b.fallible<Unit>(), {HiddenArg::State}, " フォルダをリネーム or 移動 (中の全ノートも追従)。");
  b.add("folder_delete", kAsync, {b.arg<std::string>("relative_path")}, b.fallible<Unit>(), {HiddenArg::State},
        " フォルダを削除する。配下の全ノートは単体削除と同じく `<vault>/.trash/<id>.md`\n"
        " へ移動して soft delete する (= 1 件ずつ復元できる)。ノートを移した後に残る\n"
        " 空サブフォルダや添付ファイルだけをフォルダごと物理削除する。\n"
        " ファイルを消してから DB を soft delete していた旧実装は「ゴミ箱に出るのに\n"
        " 実体が無く復元できない」矛盾があったため、復元可能なゴミ箱方式へ統一した。");
  b.add("embed_status", kAsync, {}, b.fallible<EmbedStatus>(), {HiddenArg::State, HiddenArg::Engine}, "");
  b.add("mcp_config", kAsync, {}, b.fallible<McpConfig>(), {HiddenArg::State}, " MCP サーバ (stdio) を Claude Desktop に登録するための設定情報を返す。");
  b.add("mcp_http_info", kAsync, {}, b.fallible<McpHttpInfo>(), {HiddenArg::State}, " 設定ページの MCP > HTTP セクション用の情報一式。");
  b.add("mcp_http_regenerate_token", kAsync, {}, b.fallible<std::string>(), {HiddenArg::State}, " アクセストークンを再生成する (旧トークンは即無効)。新トークンを返す。");
  b.add("mcp_http_autostart_get", kAsync, {}, b.fallible<bool>(), {}, " ログイン時自動起動 (launchd) が登録済みか。macOS 以外は常に false。");
  b.add("mcp_http_set_autostart", kAsync, {b.arg<bool>("enabled")}, b.fallible<Unit>(), {HiddenArg::State},
        " ログイン時自動起動 (launchd LaunchAgent) を登録 / 解除する。\n"
        " 登録時は即座に起動し (RunAtLoad)、以後ログインのたびに常駐する。\n"
        " KeepAlive で異常終了時は OS が再起動する。");
  // The value decides which vector matches count in search_notes. With four embedded notes and a
  // word none of them contains, a threshold of 0 returns all four, while 0.999999 returns none.
  b.add("semantic_threshold", kAsync, {}, b.fallible<float>(), {HiddenArg::State}, " セマンティック検索の類似度しきい値 (0.0〜1.0) を取得する。");
  b.add("set_semantic_threshold", kAsync, {b.arg<float>("value")}, b.fallible<float>(), {HiddenArg::State}, " セマンティック検索の類似度しきい値を保存する。返り値は実際に保存した値。");
  // out is a member of b, not a local variable itself, so a plain return would copy the whole
  // vector; the explicit move hands over its storage. b is not used after this.
  return std::move(b.out);
}

}  // namespace velloran::app
