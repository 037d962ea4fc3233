/*
 * Checks the import against real files: a fixture lays out a vault and a data folder in a
 * temporary directory, and the tests call import_obsidian_settings or one of the smaller functions
 * and compare the returned value with what is then on disk. The larger tests run a table of cases
 * through one fixture, so files of an earlier case are overwritten or removed before the next. The
 * order of the import's steps is pinned as well: after a failure the tests look at which files
 * were already written and whether the answer was recorded.
 */
#include "core/obsidian_import.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/log.h"
#include "base/testing/temp_dir.h"

namespace velloran::core {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders and replaces an existing file. The stream is a temporary that closes at
// the end of the statement, so the file is complete when put returns.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The vault and the data folder are siblings under one temporary directory, so what the import
// writes is kept apart from what it reads.
class ObsidianImportTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "vault"; }
  fs::path data() const { return dir_ / "data"; }
  void obsidian(const std::string& rel, const std::string& text) const { put(root() / ".obsidian" / rel, text); }

  base::Result<ObsidianImportSummary, VaultError> run(ObsidianImportStrategy s = ObsidianImportStrategy::Imported,
                                                      std::int64_t now = 2000) {
    // The path "/canon/vault" differs from root(), so a test can tell which of the two a fresh
    // manifest stores.
    return import_obsidian_settings(root(), data(), "/canon/vault", s, now);
  }

  void SetUp() override {
    fs::create_directories(root() / ".obsidian");
    fs::create_directories(data());
  }

  base::testing::TempDir dir_;
};

TEST(ObsidianHotkeyNames, ModifiersAndKeys) {
  const std::pair<const char*, std::optional<std::string>> modifiers[] = {
      {"Mod", "Mod"},   {" cmd ", "Mod"},  {"META", "Mod"},  {"Ctrl", "Ctrl"},    {"shift", "Shift"}, {"Alt", "Alt"},
      {"option", "Alt"}, {"control", {}},   {"command", {}},  {"win", {}},         {"", {}},           {"\u3000", {}},
  };
  for (const auto& [in, out] : modifiers) EXPECT_EQ(map_hotkey_modifier(in), out) << '"' << in << '"';

  // "f", "fx" and "f1a" stand at the edges of the function-key rule: only an "f" followed by
  // nothing but digits becomes "F" and the digits. A no-break space counts as blank.
  const std::pair<const char*, std::optional<std::string>> keys[] = {
      {"Up", "ArrowUp"},     {"arrowdown", "ArrowDown"}, {"LEFT", "ArrowLeft"}, {"ArrowRight", "ArrowRight"},
      {"Esc", "Escape"},     {"Return", "Enter"},        {"tab", "Tab"},        {" Space ", "Space"},
      {"Backspace", "Backspace"}, {"Delete", "Delete"},  {"f5", "F5"},          {"F12", "F12"},
      {"f", "f"},            {"fx", "fx"},               {"f1a", "f1a"},        {"K", "k"},
      {"PageUp", "pageup"},  {"/", "/"},                 {"", {}},              {" \t\u00a0", {}},
  };
  for (const auto& [in, out] : keys) EXPECT_EQ(normalize_hotkey_key(in), out) << '"' << in << '"';
}

// Builds an expected value; an argument left out means the setting is absent, not empty. The
// accent comes before the style sheet here, the reverse of the JSON array form.
AppearanceSettings appearance(std::optional<std::string> mode, std::optional<std::string> accent = {},
                              std::optional<double> size = {}, std::optional<std::string> css = {}) {
  return AppearanceSettings{std::move(mode), std::move(accent), size, std::move(css)};
}

TEST_F(ObsidianImportTest, Appearance) {
  struct Case {
    const char* json;
    AppearanceSettings expected;
  };
  // ["dark", "Zen", "abcdef"] fills theme, style sheet and accent by position, gains the '#' and
  // leaves the size unset. "darklight" gives light because that word is looked for first. Sizes 0
  // and -2 give none, while 1e6 is taken, as there is no upper limit.
  const Case cases[] = {
      // As Obsidian writes it, with keys the import does not use.
      {R"({
  "accentColor": "#7F6DF2",
  "theme": "obsidian",
  "cssTheme": "Minimal",
  "baseFontSize": 16,
  "interfaceFontFamily": "",
  "enabledCssSnippets": ["wide"],
  "showViewHeader": true
})",
       appearance("dark", "#7f6df2", 16.0, "Minimal")},
      {R"({"theme": "moonstone"})", appearance("light")},
      {R"({"theme": "  Obsidian  "})", appearance("dark")},
      {R"({"theme": "solarized"})", appearance("auto")},
      {R"({"theme": "system"})", appearance("auto")},
      {R"({"theme": "Nord Light"})", appearance("light")},
      {R"({"theme": "darklight"})", appearance("light")},
      {R"({"theme": "Dracula dark"})", appearance("dark")},
      {R"({})", appearance("auto")},
      {R"({"theme": ""})", appearance("auto")},
      {R"({"accentColor": "7F6DF2"})", appearance("auto", "#7f6df2")},
      {R"({"accentColor": "#ABC"})", appearance("auto", "#abc")},
      {R"({"accentColor": " #GGGGGG "})", appearance("auto", "#gggggg")},
      {R"({"accentColor": "#12345"})", appearance("auto")},
      {R"({"accentColor": "7f6df"})", appearance("auto")},
      {R"({"accentColor": "zzzzzz"})", appearance("auto")},
      {R"({"baseFontSize": 15.5})", appearance("auto", {}, 15.5)},
      {R"({"baseFontSize": 0})", appearance("auto")},
      {R"({"baseFontSize": -2})", appearance("auto")},
      {R"({"baseFontSize": null})", appearance("auto")},
      {R"({"baseFontSize": 1e6})", appearance("auto", {}, 1e6)},
      {R"({"cssTheme": "  "})", appearance("auto")},
      {R"({"cssTheme": " Things "})", appearance("auto", {}, {}, "Things")},
      {R"(["dark", "Zen", "abcdef"])", appearance("dark", "#abcdef", {}, "Zen")},
      {R"(["light", "", "", 14])", appearance("light", {}, 14.0)},
      {" {\"theme\": \"dark\"} \n\t", appearance("dark")},
  };
  for (const auto& c : cases) {
    // An earlier appearance is replaced whole, not merged.
    Manifest m{1, "/v", 5, 6, std::nullopt, appearance("light", "#000", 20.0, "Old")};
    // The stored appearance has all four settings, so one that survived into a case expecting
    // fewer would show in the comparison.
    ASSERT_TRUE(write_manifest(data(), m));
    obsidian("appearance.json", c.json);
    auto r = run();
    ASSERT_TRUE(r) << c.json << ": " << r.error().to_string();
    EXPECT_EQ(r->appearance, c.expected) << c.json;
    EXPECT_EQ(read_manifest(data())->appearance, c.expected) << c.json;
  }
}

TEST_F(ObsidianImportTest, InvalidFilesFailBeforeTheManifestIsWritten) {
  struct Case {
    const char* file;
    const char* json;
    const char* message;  // the display text starts with it
  };
  // Where a message has a column, it is that of the last character of the value at fault: in
  // {"theme": null} the null ends at column 14, and in the first hotkeys case the object without a
  // key closes at column 39. The "unknown:cmd" case shows that commands outside the table are
  // checked too.
  const Case cases[] = {
      {"appearance.json", R"({"theme": null})", "vault path is invalid: appearance.json: invalid type: null, expected a string at line 1 column 14"},
      {"appearance.json", R"({"theme": "dark", "theme": "light"})", "vault path is invalid: appearance.json: duplicate field `theme`"},
      {"appearance.json", R"({"baseFontSize": "16"})", "vault path is invalid: appearance.json: invalid type: string \"16\", expected f64 at line 1 column 21"},
      {"appearance.json", R"({"baseFontSize": 1e400})", "vault path is invalid: appearance.json: number out of range at line 1 column 22"},
      {"appearance.json", "\xEF\xBB\xBF{}", "vault path is invalid: appearance.json: "},
      {"appearance.json", R"({} {})", "vault path is invalid: appearance.json: trailing characters"},
      {"appearance.json", R"(["dark", "", "", 1, 2])", "vault path is invalid: appearance.json: "},
      {"appearance.json", "\"dark\"", "vault path is invalid: appearance.json: invalid type: string"},
      {"appearance.json", "{\"theme\": \"\xFF\"}", "io error: stream did not contain valid UTF-8"},
      {"hotkeys.json", R"({"editor:save": [{"modifiers": ["Mod"]}]})", "vault path is invalid: hotkeys.json: missing field `key` at line 1 column 39"},
      {"hotkeys.json", R"({"editor:save": [{"key": "s", "key": "t"}]})", "vault path is invalid: hotkeys.json: duplicate field `key`"},
      {"hotkeys.json", R"({"editor:save": {"key": "s"}})", "vault path is invalid: hotkeys.json: invalid type: map, expected a sequence"},
      {"hotkeys.json", R"({"editor:save": ["s"]})", "vault path is invalid: hotkeys.json: invalid type: string"},
      {"hotkeys.json", R"({"editor:save": [{"modifiers": "Mod", "key": "s"}]})", "vault path is invalid: hotkeys.json: invalid type: string"},
      {"hotkeys.json", R"({"editor:save": [[["Mod"]]]})", "vault path is invalid: hotkeys.json: invalid length 1"},
      {"hotkeys.json", R"([])", "vault path is invalid: hotkeys.json: invalid type: sequence"},
      {"hotkeys.json", R"({"unknown:cmd": [{"key": 5}]})", "vault path is invalid: hotkeys.json: invalid type: integer"},
  };
  const Manifest before{1, "/v", 5, 6, std::nullopt, std::nullopt};
  for (const auto& c : cases) {
    // Without this the broken appearance.json of an earlier case would stay and fail the run
    // before hotkeys.json is read.
    fs::remove_all(root() / ".obsidian");
    obsidian(c.file, c.json);
    obsidian("themes/Zen.css", "body{}");
    // With the copy from the case before removed, a Zen.css found below must have been copied by
    // this run.
    fs::remove_all(data() / "themes");
    ASSERT_TRUE(write_manifest(data(), before));
    auto r = run();
    ASSERT_FALSE(r) << c.json;
    EXPECT_TRUE(r.error().to_string().starts_with(c.message)) << c.json << "\n" << r.error().to_string();
    EXPECT_EQ(read_manifest(data()).value(), before) << "the answer is not recorded";
    EXPECT_TRUE(fs::exists(data() / "themes" / "Zen.css")) << "style sheets copied before stay";
  }
}

TEST_F(ObsidianImportTest, Hotkeys) {
  struct Case {
    const char* json;
    std::vector<ImportedHotkey> expected;
    std::vector<std::string> warned;  // `command` fields of WARN events
  };
  // In the first case the result follows the table's order, not the file's, and both search
  // commands give an entry. Of "editor:save" only the first binding counts, and its "Meta" and
  // "Cmd" collapse into one "Mod". "Win" and "Super" are dropped while their keys stay. Command
  // ids are compared exactly, so "Editor:Save" finds nothing.
  const Case cases[] = {
      // As Obsidian writes it: commands in any order, some outside the table.
      {R"({
  "switcher:open": [{"modifiers": ["Mod"], "key": "O"}],
  "editor:toggle-bold": [{"modifiers": ["Mod"], "key": "B"}],
  "global-search:open": [{"modifiers": ["Mod", "Shift"], "key": "F"}],
  "editor:save": [{"modifiers": ["Meta", "Cmd"], "key": "f3"}, {"modifiers": ["Alt"], "key": "s"}],
  "graph:open": [{"modifiers": ["Ctrl", "Win"], "key": "Enter"}],
  "app:go-back": [{"modifiers": ["Super"], "key": "k"}],
  "workspace:new-file": [[["Alt"], "n"]],
  "editor:toggle-source": [{"key": "e"}]
})",
       {{"search", "Mod-Shift-f"},
        {"new_note", "Alt-n"},
        {"save", "Mod-F3"},
        {"toggle_edit", "e"},
        {"graph", "Ctrl-Enter"},
        {"go_back", "k"},
        {"search", "Mod-o"}},
       {}},
      {R"({"editor:save": [{"modifiers": ["shift", "SHIFT", "mod"], "key": "ArrowUp"}]})", {{"save", "Mod-Shift-ArrowUp"}}, {}},
      {R"({"Editor:Save": [{"key": "s"}], "editor:save": []})", {}, {}},
      {R"({"editor:save": [{"modifiers": ["Mod"], "key": " "}], "graph:open": [{"key": "g", "extra": 1}]})",
       {{"graph", "g"}},
       {"editor:save"}},
      {R"({"graph:open": [{"key": "a"}], "graph:open": [{"key": "b"}]})", {{"graph", "b"}}, {}},
      {R"({})", {}, {}},
  };
  for (const auto& c : cases) {
    // This text is not JSON, so a file left as it was would fail either the read-back or the check
    // that it is gone.
    put(data() / kImportedHotkeysFileName, "stale");
    obsidian("hotkeys.json", c.json);
    // Declared inside the loop and before run(), so that each case has its own capture of what
    // that run logs.
    base::log::CaptureLog log;
    auto r = run();
    ASSERT_TRUE(r) << c.json << ": " << r.error().to_string();
    EXPECT_EQ(r->hotkeys, c.expected) << c.json;
    std::vector<std::string> warned;
    for (const auto& e : log.find("unsupported obsidian hotkey binding", base::log::Level::Warn)) {
      EXPECT_EQ(e.target, "velloran_core::obsidian::hotkeys");
      warned.push_back(e.field("command").value_or(""));
    }
    EXPECT_EQ(warned, c.warned) << c.json;
    if (c.expected.empty()) {
      EXPECT_FALSE(fs::exists(data() / kImportedHotkeysFileName)) << c.json;
    } else {
      EXPECT_EQ(read_imported_hotkeys(data()).value(), c.expected) << c.json;
    }
  }
}

TEST_F(ObsidianImportTest, HotkeysFileLayout) {
  EXPECT_EQ(render_imported_hotkeys({{"search", "Mod-Shift-f"}, {"go_back", "Alt-ArrowLeft"}}),
            "[\n  {\n    \"action\": \"search\",\n    \"key\": \"Mod-Shift-f\"\n  },\n"
            "  {\n    \"action\": \"go_back\",\n    \"key\": \"Alt-ArrowLeft\"\n  }\n]");
  EXPECT_EQ(render_imported_hotkeys({{"save", "\"\\\b\t\n\f\r\x01\x1f\xC3\xA9"}}),
            "[\n  {\n    \"action\": \"save\",\n    \"key\": \"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\xC3\xA9\"\n  }\n]");
}

TEST_F(ObsidianImportTest, ReadingImportedHotkeys) {
  EXPECT_EQ(read_imported_hotkeys(data()).value(), std::vector<ImportedHotkey>{}) << "missing";
  fs::create_directories(data() / kImportedHotkeysFileName);
  EXPECT_EQ(read_imported_hotkeys(data()).value(), std::vector<ImportedHotkey>{}) << "a folder in its place";
  // The folder has to go first: put cannot open a file at a path where a folder stands.
  fs::remove(data() / kImportedHotkeysFileName);
  for (const char* text : {R"({"action": "search", "key": "k"})", R"([{"action": "search"}])", R"([{"action": 1, "key": "k"}])",
                           "[", "\xEF\xBB\xBF[]", "[\"\xFF\"]"}) {
    put(data() / kImportedHotkeysFileName, text);
    auto r = read_imported_hotkeys(data());
    ASSERT_FALSE(r) << text;
    // Text that is not UTF-8 is a Json error here, whereas in appearance.json it is an Io error,
    // because this reader hands raw bytes to the parser.
    EXPECT_EQ(r.error().kind, VaultError::Kind::Json) << text;
    EXPECT_TRUE(r.error().to_string().starts_with("json error: ")) << r.error().to_string();
  }
}

TEST_F(ObsidianImportTest, Themes) {
  // Obsidian keeps themes in sub-folders with a manifest; only loose style sheets are copied.
  obsidian("themes/Dark.CSS", "dark");
  obsidian("themes/notes.txt", "x");
  obsidian("themes/.css", "hidden");
  obsidian("themes/Minimal/theme.css", "minimal");
  obsidian("themes/Minimal/manifest.json", "{}");
  fs::create_directories(root() / ".obsidian" / "themes" / "folder.css");
  // The link target is relative to the link's own folder, so it resolves to Dark.CSS beside it and
  // the import follows it. In the next line "missing" resolves to nothing, and that link is
  // skipped.
  fs::create_symlink("Dark.CSS", root() / ".obsidian" / "themes" / "Link.css");
  fs::create_symlink("missing", root() / ".obsidian" / "themes" / "Broken.css");
  // This one exists only in the data folder and has to outlive the import; the old Dark.CSS below
  // has to be overwritten.
  put(data() / "themes" / "Kept.css", "kept");
  put(data() / "themes" / "Dark.CSS", "old");

  auto r = run();
  ASSERT_TRUE(r) << r.error().to_string();
  std::vector<std::string> copied;
  for (const auto& e : fs::directory_iterator(data() / "themes")) copied.push_back(e.path().filename().string());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"Dark.CSS", "Kept.css", "Link.css"}));
  EXPECT_EQ(slurp(data() / "themes" / "Dark.CSS"), "dark");
  // The copy is a file of its own with the linked contents, so it does not depend on the vault.
  EXPECT_FALSE(fs::is_symlink(data() / "themes" / "Link.css"));
  EXPECT_EQ(r->themes, (std::vector<std::string>{"Dark", "Kept", "Link"}));

  // Listing looks at names only, whatever the entry is.
  base::testing::TempDir other;
  // "a.b.css" loses only its last extension and "..css" leaves ".", while "x.csss" and ".css" do
  // not count as style sheets.
  for (const char* f : {"Zen.css", "alpha.CSS", ".css", "notes.txt", "a.b.css", "x.csss", "..css"}) put(other / "themes" / f, "");
  fs::create_directories(other / "themes" / "dir.css");
  put(other / "themes" / "b\xFF.css", "");
  // The order is by byte value, which puts upper case before lower case. The name with the byte
  // 0xFF is absent, as it is not UTF-8.
  EXPECT_EQ(list_themes(other.path()).value(), (std::vector<std::string>{".", "Zen", "a.b", "alpha", "dir"}));
  EXPECT_EQ(list_themes(other / "nowhere").value(), std::vector<std::string>{});
}

TEST_F(ObsidianImportTest, AnswersAndTheManifest) {
  // Skipped without a manifest: a fresh one; nothing of .obsidian is read, hotkeys untouched.
  obsidian("appearance.json", "{broken");
  // Both files are malformed, so the run can only succeed if neither is parsed.
  obsidian("hotkeys.json", "{broken");
  put(data() / kImportedHotkeysFileName, "kept");
  auto skipped = run(ObsidianImportStrategy::Skipped, 1234);
  ASSERT_TRUE(skipped) << skipped.error().to_string();
  // The fresh manifest takes the path passed as vault_path and uses the given time for both its
  // creation and its last mount.
  EXPECT_EQ(read_manifest(data()).value(), (Manifest{1, "/canon/vault", 1234, 1234, "skipped", std::nullopt}));
  EXPECT_EQ(slurp(data() / kImportedHotkeysFileName), "kept");
  EXPECT_EQ(skipped->obsidian_import, "skipped");
  EXPECT_TRUE(skipped->hotkeys.empty());

  // Never keeps the appearance and the creation time.
  Manifest m{1, "/v", 5, 6, std::nullopt, appearance("dark", "#abc", 12.0, "Zen")};
  ASSERT_TRUE(write_manifest(data(), m));
  ASSERT_TRUE(run(ObsidianImportStrategy::Never, 9000));
  m.obsidian_import = "never";
  m.last_mounted_at = 9000;
  EXPECT_EQ(read_manifest(data()).value(), m);

  // Imported on a bare .obsidian: the themes folder is made, the appearance kept, hotkeys gone.
  fs::remove_all(root() / ".obsidian");
  fs::create_directories(root() / ".obsidian");
  auto imported = run(ObsidianImportStrategy::Imported, 9500);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_TRUE(fs::is_directory(data() / "themes"));
  // The "kept" text from the start of the test is gone now, as an import without hotkeys.json
  // clears earlier shortcuts.
  EXPECT_FALSE(fs::exists(data() / kImportedHotkeysFileName));
  EXPECT_EQ(read_manifest(data())->appearance, m.appearance);
  EXPECT_EQ(read_manifest(data())->obsidian_import, "imported");

  // A manifest of another version: the files are written, then the manifest refuses.
  put(data() / kManifestFileName, "schema_version = 2\nvault_path = \"/v\"\ncreated_at = 1\nlast_mounted_at = 1\n");
  obsidian("hotkeys.json", R"({"graph:open": [{"key": "g"}]})");
  auto mismatch = run();
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "workspace manifest schema mismatch: got 2, expected 1");
  // The previous import removed this file, so its presence shows that this run wrote it before the
  // manifest step failed.
  EXPECT_TRUE(fs::exists(data() / kImportedHotkeysFileName));

  // A manifest that is not TOML is replaced by a fresh one.
  put(data() / kManifestFileName, "not toml [");
  ASSERT_TRUE(run(ObsidianImportStrategy::Skipped, 42));
  EXPECT_EQ(read_manifest(data())->created_at, 42);
}

TEST_F(ObsidianImportTest, AManifestThatCannotBeReadIsKept) {
  // The byte 0xFF makes the text invalid UTF-8, which is an Io error and not treated like broken
  // TOML: the import fails and the file stays byte for byte.
  const std::string bytes = "schema_version = 1\nvault_path = \"/v\xFF\"\ncreated_at = 1\nlast_mounted_at = 1\n";
  put(data() / kManifestFileName, bytes);
  auto r = run(ObsidianImportStrategy::Never);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
  EXPECT_EQ(slurp(data() / kManifestFileName), bytes);

  fs::remove(data() / kManifestFileName);
  // A folder is an existing entry, so manifest_or_fresh does not take it for a missing manifest.
  fs::create_directories(data() / kManifestFileName);
  EXPECT_FALSE(run(ObsidianImportStrategy::Never)) << "a folder in its place";
}

}  // namespace
}  // namespace velloran::core
