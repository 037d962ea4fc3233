/*
 * Runs the Obsidian commands and the link graph against vaults on disk and compares their JSON
 * answers, errors included. Two fixtures open the vaults: one adds a ".obsidian" folder and
 * remembers the data folder, so that tests can plant or break files there; the other holds two
 * linked notes and can shift the time stamp of the cached graph. Steps within a test build on each
 * other: files, manifest and cache keep what earlier calls left, so their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/vault_test_support.h"
#include "core/manifest.h"
#include "core/obsidian_import.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::Answer;

class ObsidianCommandsTest : public testing::VaultAppTest {
 protected:
  // An open vault with a ".obsidian" folder holding the given files.
  fs::path open_obsidian_vault(const std::vector<std::pair<std::string, std::string>>& obsidian_files = {}) {
    std::vector<std::pair<std::string, std::string>> files = {{"note.md", "# Note\n"}};
    for (const auto& [rel, text] : obsidian_files) files.emplace_back(".obsidian/" + rel, text);
    const fs::path root = make_vault("vault", files);
    // Creates the folder also when no files were given, so the vault counts as an Obsidian one
    // either way.
    fs::create_directories(root / ".obsidian");
    EXPECT_TRUE(open(root, true));
    data_ = data_dir_of(root);
    return root;
  }

  static Json error(const char* kind, const std::string& message, bool retriable = false) {
    return Json{{"kind", kind}, {"message", message}, {"retriable", retriable}};
  }

  fs::path data_;
};

TEST_F(ObsidianCommandsTest, WithoutAVault) {
  // Each call has arguments its command accepts, "skip" for one, so the closed vault is the first
  // thing that can fail.
  const std::pair<const char*, Json> calls[] = {
      {"obsidian_settings", Json::object()},
      {"obsidian_import", {{"strategy", "skip"}}},
      {"obsidian_theme_css", {{"name", "Zen"}}},
      {"obsidian_set_css_theme", {{"cssTheme", nullptr}}},
      {"graph_data", Json::object()},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(call(command, args).body, error("NoVault", "no vault is currently open")) << command;
  }
  // The strategy is checked first, exactly as given.
  for (const char* strategy : {"Import", "IMPORTED", "import ", "", "skipped\n"}) {
    const Answer a = call("obsidian_import", {{"strategy", strategy}});
    EXPECT_EQ(a.body, error("InvalidArg", std::string("unknown strategy: ") + strategy)) << strategy;
  }
}

TEST_F(ObsidianCommandsTest, OfferImportAndAnswers) {
  // What the import makes of these: theme "obsidian" becomes "dark", the colour gains "#" and
  // small letters, and Mod, Shift and G become "Mod-Shift-g". The editor:bold shortcut and the
  // style sheet in a subfolder do not appear in the answer.
  open_obsidian_vault({
      {"appearance.json", R"({"theme": "obsidian", "accentColor": "7F6DF2", "baseFontSize": 15, "cssTheme": "Zen"})"},
      {"hotkeys.json", R"({"graph:open": [{"modifiers": ["Mod", "Shift"], "key": "G"}], "editor:bold": [{"key": "b"}]})"},
      {"themes/Zen.css", "body { color: red; }"},
      {"themes/Minimal/theme.css", "ignored"},
  });
  EXPECT_EQ(call("obsidian_settings").body,
            Json::parse(R"({"obsidian_import":null,"should_offer":true,"appearance":null,"hotkeys":[],"themes":[]})"));

  const Answer imported = call("obsidian_import", {{"strategy", "import"}});
  ASSERT_TRUE(imported.ok) << imported.body;
  EXPECT_EQ(imported.body, Json::parse(R"({"obsidian_import":"imported","should_offer":false,
      "appearance":{"theme_mode":"dark","accent_color":"#7f6df2","base_font_size":15.0,"css_theme":"Zen"},
      "hotkeys":[{"action":"graph","key":"Mod-Shift-g"}],"themes":["Zen"]})"));
  EXPECT_EQ(imported.body.dump(), call("obsidian_settings").body.dump()) << "the same answer, keys in the same order";

  // A later answer keeps what the import brought.
  for (const auto& [arg, stored] : {std::pair{"never", "never"}, std::pair{"skip", "skipped"}, std::pair{"imported", "imported"}}) {
    const Answer a = call("obsidian_import", {{"strategy", arg}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body["obsidian_import"], stored);
    EXPECT_EQ(a.body["should_offer"], false);
    EXPECT_EQ(a.body["themes"], Json::array({"Zen"}));
  }
}

TEST_F(ObsidianCommandsTest, AVaultWithoutObsidianIsNeverOffered) {
  EXPECT_TRUE(open(make_vault("plain", {{"a.md", "a"}})));
  const Answer a = call("obsidian_settings");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body["should_offer"], false);
}

TEST_F(ObsidianCommandsTest, BrokenFilesOfTheDataFolder) {
  open_obsidian_vault({{"appearance.json", R"({"theme": null})"}});
  const Answer failed = call("obsidian_import", {{"strategy", "import"}});
  EXPECT_EQ(failed.body["kind"], "ObsidianImport");
  EXPECT_TRUE(failed.body["message"].get<std::string>().starts_with("vault path is invalid: appearance.json: ")) << failed.body;
  // A failed import leaves obsidian_import unset in the manifest, which is what keeps the offer
  // open.
  EXPECT_EQ(call("obsidian_settings").body["should_offer"], true) << "the answer was not recorded";

  struct Case {
    const char* file;
    const char* text;
    const char* kind;
    const char* message_start;
  };
  const Case cases[] = {
      {core::kImportedHotkeysFileName, R"({"action": "search", "key": "k"})", "ObsidianHotkeys", "json error: invalid type: map"},
      {core::kImportedHotkeysFileName, R"([{"action": "search"}])", "ObsidianHotkeys", "json error: missing field `key`"},
      {core::kManifestFileName, "schema_version = [", "Manifest", "toml parse error: "},
  };
  for (const auto& c : cases) {
    // Each case starts from an intact folder. A file that did not exist reads as empty text and is
    // removed again afterwards; others get their text back.
    const std::string kept = [&] {
      std::ifstream in(data_ / c.file);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::ofstream(data_ / c.file) << c.text;
    // Both commands build their answer through obsidian_settings_dto and so report the same kind.
    // With broken shortcuts the setter fails only there, after the manifest was written; with a
    // broken manifest it fails at its first read.
    for (const char* command : {"obsidian_settings", "obsidian_set_css_theme"}) {
      const Answer a = call(command, Json::object());
      EXPECT_EQ(a.body["kind"], c.kind) << command << " " << c.text;
      EXPECT_EQ(a.body["retriable"], false);
      EXPECT_TRUE(a.body["message"].get<std::string>().starts_with(c.message_start)) << a.body;
    }
    if (kept.empty()) {
      fs::remove(data_ / c.file);
    } else {
      std::ofstream(data_ / c.file) << kept;
    }
  }
  // A folder in the place of the shortcuts file means no shortcuts.
  fs::create_directories(data_ / core::kImportedHotkeysFileName);
  EXPECT_EQ(call("obsidian_settings").body["hotkeys"], Json::array());
}

TEST_F(ObsidianCommandsTest, ThemeCss) {
  open_obsidian_vault();
  // A folder with a style sheet's name: the settings list it as "Folder", yet its CSS is not found
  // because theme_file accepts regular files alone.
  fs::create_directories(data_ / "themes" / "Folder.css");
  std::ofstream(data_ / "themes" / "Zen.css") << "zen";
  std::ofstream(data_ / "themes" / "Dark.CSS") << "dark";
  std::ofstream(data_ / "themes" / "Bad.css") << "\xFF";
  EXPECT_EQ(call("obsidian_settings").body["themes"], Json::parse(R"(["Bad","Dark","Folder","Zen"])"));

  EXPECT_EQ(call("obsidian_theme_css", {{"name", "Zen"}}).body, "zen");
  EXPECT_EQ(call("obsidian_theme_css", {{"name", "Dark"}}).body, "dark") << "listed in another letter case";
  // "Zen.css" is sought as "Zen.css.css"; the empty name, the separators, the colon and ".." are
  // refused by their form; "Folder" and "Missing" pass that test but have no regular file.
  for (const char* name : {"Zen.css", "", "../x", "a/b", "a\\b", "C:x", "..", "Folder", "Missing"}) {
    EXPECT_EQ(call("obsidian_theme_css", {{"name", name}}).body, error("NotFound", std::string("theme not found: ") + name))
        << name;
  }
  // Control characters never reach the file system (a NUL would cut the path short).
  std::ofstream(data_ / "themes" / "Zen") << "no extension";
  // The length 4 keeps the NUL in the string. The file without an extension is what a path cut at
  // that NUL would reach, so a name let through would be answered with its text.
  for (const std::string& name : {std::string("Zen\0", 4), std::string("Zen\n")}) {
    EXPECT_EQ(call("obsidian_theme_css", {{"name", name}}).body["kind"], "NotFound");
  }
  const fs::path bad = data_ / "themes" / "Bad.css";
  EXPECT_EQ(call("obsidian_theme_css", {{"name", "Bad"}}).body,
            error("Io", "read theme " + bad.string() + ": stream did not contain valid UTF-8", true));
}

TEST_F(ObsidianCommandsTest, SetCssTheme) {
  open_obsidian_vault();
  // Asks again through obsidian_settings, so the checks below see what reached the manifest and
  // not just the setter's own answer.
  const auto appearance = [&] { return call("obsidian_settings").body["appearance"]; };
  const Answer created = call("obsidian_set_css_theme", {{"cssTheme", "Zen"}});
  ASSERT_TRUE(created.ok) << created.body;
  EXPECT_EQ(created.body["appearance"],
            Json::parse(R"({"theme_mode":null,"accent_color":null,"base_font_size":null,"css_theme":"Zen"})"));

  auto m = core::read_manifest(data_).value();
  m.appearance = core::AppearanceSettings{"dark", "#abc", 14.5, "Zen"};
  ASSERT_TRUE(core::write_manifest(data_, m));
  struct Case {
    Json args;
    Json css_theme;
  };
  // Order matters: every case that ends in null follows one that stored a name, so a setter that
  // did nothing would be noticed. The blanks around " Zen " are kept, and a theme that is not on
  // disk is accepted.
  const Case cases[] = {
      {{{"cssTheme", " Zen "}}, " Zen "},      {{{"cssTheme", nullptr}}, nullptr}, {{{"cssTheme", "Night"}}, "Night"},
      {{{"cssTheme", "  \t"}}, nullptr},       {{{"cssTheme", "Unlisted"}}, "Unlisted"},
      {Json::object(), nullptr},
  };
  for (const auto& c : cases) {
    const Answer a = call("obsidian_set_css_theme", c.args);
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body["appearance"]["css_theme"], c.css_theme) << c.args;
    EXPECT_EQ(appearance()["theme_mode"], "dark");
    EXPECT_EQ(appearance()["accent_color"], "#abc");
    EXPECT_EQ(appearance()["base_font_size"], 14.5);
  }
}

class GraphCommandTest : public testing::VaultAppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open(make_vault("g", {{"a.md", "# A\n#tag\n[[b]] ![[b]]\n"}, {"b.md", "# B\n[[b]]\n"}})));
  }
  // Makes the cached graph older without waiting; a negative amount puts it in the future. Needs
  // an earlier graph_data call that stored an entry. The slot is taken before the cache, the order
  // graph_data uses.
  void age_cache(std::chrono::nanoseconds by) {
    auto slot = state_.vault().read();
    auto entry = (*slot)->graph_cache->write();
    ASSERT_TRUE(entry->has_value());
    (*entry)->stored_at -= by;
  }
};

TEST_F(GraphCommandTest, AnswerAndCache) {
  const Answer first = call("graph_data");
  ASSERT_TRUE(first.ok) << first.body;
  ASSERT_EQ(first.body["titles"], Json::array({"a", "b"})) << first.body;
  EXPECT_EQ(first.body["ids"].size(), 2u);
  EXPECT_EQ(first.body["tags"], Json::parse(R"([["tag"], []])"));
  EXPECT_EQ(first.body["weights"], Json::array({2, 3}));  // a: the link and the embed; b: both of a's and its self-link
  std::vector<std::pair<int, int>> edges;
  // Edges come as one flat list, two note indexes each: 0,1,1,1 means a to b and b to itself. The
  // link and the embed from a to b make a single edge. Sorted below, so the test does not depend
  // on their order.
  for (std::size_t i = 0; i + 1 < first.body["edges"].size(); i += 2) edges.emplace_back(first.body["edges"][i], first.body["edges"][i + 1]);
  std::sort(edges.begin(), edges.end());
  EXPECT_EQ(edges, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));

  // The index changes under a fresh entry: the answer stays until the entry is 5 s old.
  exec("DELETE FROM links;");
  age_cache(std::chrono::seconds(4));
  EXPECT_EQ(call("graph_data").body, first.body);
  // 4 s and 1 s add up to the limit, which is already too old: only an age below 5 s is served
  // from the cache.
  age_cache(std::chrono::seconds(1));
  const Answer fresh = call("graph_data");
  EXPECT_EQ(fresh.body["edges"], Json::array());
  EXPECT_EQ(fresh.body["weights"], Json::array({0, 0}));
  // An entry from the future counts as new.
  age_cache(-std::chrono::hours(1));
  exec("UPDATE notes SET deleted_at = 1;");
  EXPECT_EQ(call("graph_data").body, fresh.body);

  // A failing load keeps the stale entry and is tried again on the next call.
  age_cache(std::chrono::hours(2));
  // The entry was one hour ahead, so the two hours made it about one hour old and a load is due;
  // renaming the table makes that load fail.
  exec("ALTER TABLE links RENAME TO links_gone;");
  const Answer failed = call("graph_data");
  EXPECT_EQ(failed.body["kind"], "Graph");
  EXPECT_EQ(failed.body["retriable"], true);
  EXPECT_TRUE(failed.body["message"].get<std::string>().starts_with("sqlite error: ")) << failed.body;
  {
    auto slot = state_.vault().read();
    EXPECT_TRUE((*slot)->graph_cache->read()->has_value());
  }
  exec("ALTER TABLE links_gone RENAME TO links;");
  // An empty graph and not the stale one, as the notes were marked deleted above: the call after a
  // failure loads anew.
  EXPECT_EQ(call("graph_data").body, Json::parse(R"({"ids":[],"titles":[],"tags":[],"weights":[],"edges":[]})"));
}

}  // namespace
}  // namespace velloran::app
