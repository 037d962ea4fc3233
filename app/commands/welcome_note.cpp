/*
 * Supplies the text of the starter note in two languages. Both versions are complete Markdown
 * documents held as raw string literals, frontmatter included, and one function picks between them
 * by locale. The view it returns points at static storage, so the caller owns nothing and the text
 * stays valid for the whole run.
 */
#include "app/commands/welcome_note.h"

#include "base/unicode.h"

namespace velloran::app {

namespace {

// The first "---" follows the delimiter directly, because a line break there would put a blank
// line ahead of the frontmatter. Sections and list items mirror kJapanese, so an edit here needs
// its counterpart there.
constexpr std::string_view kEnglish = R"welcome(---
title: Welcome
tags: [welcome]
---

# Welcome to Velloran

A local-first Markdown notes app. Your notes stay as plain `.md` files in this folder — edit them here or with any other editor.

## First steps

- Link notes with `[[wikilinks]]`.
- Tag with `#tag` in the body or `tags:` in the YAML frontmatter.
- Press `⌘K` (or `Ctrl+K`) to search. Type `tag:` / `folder:` for filters.
- Related notes and backlinks show up in the right panel.

## Use it from an MCP client

Velloran ships a built-in MCP server, so any MCP-compatible client (Claude Desktop, Cursor, and others) can search, read and edit these notes directly.

1. Open Settings (`⌘,`) and go to the **MCP** section.
2. Copy the snippet into your MCP client's server settings.
3. The client can then use `search_notes`, `read_note`, `create_note`, and more.

Notes or folders you **lock** (right-click → Lock) stay hidden from MCP, so private notes never reach the assistant.

Happy note-taking.
)welcome";

constexpr std::string_view kJapanese = R"welcome(---
title: ようこそ
tags: [welcome]
---

# Velloran へようこそ

ローカルファーストの Markdown ノートアプリです。ノートはこのフォルダに プレーンな `.md` ファイルとして保存され、ここでも他のエディタでも編集できます。

## まずはこれだけ

- `[[ウィキリンク]]` でノート同士をつなげます。
- タグは本文中の `#tag`、または YAML frontmatter の `tags:` で付けます。
- `⌘K`（または `Ctrl+K`）で検索。`tag:` / `folder:` で絞り込めます。
- 関連記事とバックリンクは右パネルに表示されます。

## MCP クライアントから使う

Velloran は MCP サーバを内蔵しているので、MCP 対応クライアント（Claude Desktop、Cursor など）から、このノートを直接 検索・閲覧・編集できます。

1. 設定（`⌘,`）を開き、**MCP** の項目へ。
2. 表示されるスニペットを、お使いの MCP クライアントのサーバ設定に追加します。
3. するとクライアントが `search_notes` / `read_note` / `create_note` などを使えます。

**ロック**したノートやフォルダ（右クリック → ロック）は MCP から隠れるので、見せたくないノートがアシスタントに渡ることはありません。

それでは、よいノートライフを。
)welcome";

}  // namespace

// Only the prefix counts: "ja", "JA" and "ja-JP" give the Japanese text, while "en-US" and an
// empty locale fall back to English.
std::string_view welcome_note_text(std::string_view locale) {
  return base::ascii_lower(locale).starts_with("ja") ? kJapanese : kEnglish;
}

}  // namespace velloran::app
