/*
 * Checks the embedded asset table from three sides: the table built from the fixture folder, small
 * tables made in memory with damaged streams, and the packing program run as a command. Expected
 * values come from outside the code under test where possible: the folder is read again from disk,
 * and the `brotli` and `openssl` programs redo the decompression and the hashing. Those two
 * programs and a shell must therefore be available when the tests run. The fixture tests share one
 * class that holds the tables, the asset interface over them and the files on disk.
 */
#include "shell/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/testing/temp_dir.h"

namespace velloran::shell::testing {
const AssetTables& front_end_tables();  // testdata/shell/front_end, embedded by the build step
}  // namespace velloran::shell::testing

namespace velloran::shell {
namespace {

namespace fs = std::filesystem;
using base::testing::run_command;
using base::testing::TempDir;

// Binary mode keeps line ends as they are, so contents can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Single quotes keep spaces and shell signs in a path literal; the path itself must hold no single
// quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The fixture folder as the build step saw it: key to content.
std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> out;
  const fs::path root = VELLORAN_TEST_FRONT_END;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The key is the path below the root with forward slashes and a leading "/", so
    // notes/index.html becomes "/notes/index.html". Folders themselves get no key.
    if (e.is_regular_file()) out["/" + e.path().lexically_relative(root).generic_string()] = read_file(e.path());
  }
  return out;
}

class FrontEndTable : public ::testing::Test {
 protected:
  // Declared before `assets`, which is initialised from it and keeps a reference to it.
  const AssetTables& tables = testing::front_end_tables();
  EmbeddedAssets assets{tables};
  std::map<std::string, std::string> files = fixture_files();
};

TEST_F(FrontEndTable, EveryFileIsStoredOnceAndFoundUnderItsKey) {
  ASSERT_FALSE(files.empty());
  std::set<std::string> iterated;
  for (const auto& [key, stored] : assets.iterate_assets()) {
    // insert() reports false in `second` for a key already present, which is how a duplicate shows
    // up.
    EXPECT_TRUE(iterated.insert(std::string(key)).second) << key << " iterated twice";
    EXPECT_EQ(assets.stored(key), stored) << key;
  }
  // Equal counts, together with the containment check below, prove that the two key sets are the
  // same: no file is missing and no extra key is stored.
  EXPECT_EQ(iterated.size(), files.size());
  for (const auto& [key, content] : files) {
    EXPECT_TRUE(iterated.contains(key)) << key;
    EXPECT_EQ(assets.get_asset(key), content) << key;
  }
  // Adding 4 before the integer division rounds up: 5 files give 9 / 5 = 1 pair, 6 files give 10 /
  // 5 = 2.
  EXPECT_EQ(tables.displacements.size(), (files.size() + 4) / 5) << "pairs = ceil(n / 5)";
}

// A perfect hash sends an unknown key to some slot as well, so absence depends on comparing the
// whole key found there. The variants are near misses: other case, one character less or more at
// either end, and a trailing NUL that a C string comparison would overlook.
TEST_F(FrontEndTable, OtherSpellingsOfAKeyAreAbsent) {
  for (const auto& [key, content] : files) {
    std::string upper = key;
    // The parameter is unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& variant :
         {upper, key.substr(0, key.size() - 1), key + "x", key + "/", key.substr(1), "/" + key, key + std::string(1, '\0')}) {
      // A variant may happen to be the key of another fixture file, and then finding it is right.
      if (files.contains(variant)) continue;
      EXPECT_EQ(assets.get_asset(variant), std::nullopt) << "`" << variant << "` found for " << key;
    }
  }
  for (const char* never : {"", "/", "/assets", "/assets/", "/notes", "/index"}) {
    EXPECT_EQ(assets.get_asset(never), std::nullopt) << never;
  }
}

// The stored streams are plain brotli: the reference decoder gives back every file.
TEST_F(FrontEndTable, StoredStreamsDecodeWithTheBrotliProgram) {
  TempDir dir;
  int n = 0;
  for (const auto& [key, stored] : assets.iterate_assets()) {
    // The streams are numbered because keys contain slashes and cannot serve as file names.
    const fs::path br = dir / fmt::format("{}.br", n++);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command reads it.
    std::ofstream(br, std::ios::binary) << stored;
    int code = -1;
    const std::string decoded = run_command(fmt::format("brotli -d -c {}", quoted(br)), &code);
    ASSERT_EQ(code, 0) << "brotli refused the stream of " << key;
    EXPECT_EQ(decoded, files.at(std::string(key))) << key;
  }
}

// One hash source per script file, as openssl computes it, and the page's own inline blocks
// after the global ones.
TEST_F(FrontEndTable, HashSourcesMatchOpenssl) {
  const auto openssl_source = [](const fs::path& file) {
    int code = -1;
    // `-binary` yields the 32 raw digest bytes rather than hex text, which is the form a hash
    // source encodes. The newline base64 prints is stripped afterwards.
    std::string b64 = run_command(fmt::format("openssl dgst -sha256 -binary {} | base64", quoted(file)), &code);
    EXPECT_EQ(code, 0);
    while (!b64.empty() && b64.back() == '\n') b64.pop_back();
    return "'sha256-" + b64 + "'";
  };
  std::vector<std::string> scripts;
  for (const auto& [key, content] : files) {
    // The leading "/" has to go: joining a path with an absolute one discards the left side. The
    // map iterates in key order, which gives the order expected of the global hashes.
    if (key.ends_with(".js")) scripts.push_back(openssl_source(fs::path(VELLORAN_TEST_FRONT_END) / key.substr(1)));
  }
  std::vector<std::string> global;
  for (const auto& h : tables.global_hashes) {
    EXPECT_EQ(h.kind, CspHashSource::Kind::Script);
    // 53 is 8 characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes, and 1
    // for the closing quote.
    EXPECT_EQ(h.source.size(), 53u) << h.source;
    global.emplace_back(h.source);
  }
  EXPECT_EQ(global, scripts) << "one source per script, in key order (equal files give equal sources)";

  TempDir dir;
  // These three texts must equal the inline blocks of the fixture pages byte for byte; a trailing
  // newline would already change the hash.
  std::ofstream(dir / "importmap") << R"({"imports":{"app":"/assets/app.js"}})";
  std::ofstream(dir / "style") << "body { margin: 0 }";
  std::ofstream(dir / "notes-script") << R"(document.title = "notes";)";
  struct Case {
    const char* page;
    std::vector<std::pair<CspHashSource::Kind, std::string>> own;
  };
  // The last three cases have no blocks of their own: a page without any, a file that is not a
  // page, and a key that is not stored. Each still gets the global hashes.
  const Case cases[] = {
      {"/index.html",
       {{CspHashSource::Kind::Script, openssl_source(dir / "importmap")},
        {CspHashSource::Kind::Style, openssl_source(dir / "style")}}},
      {"/notes/index.html", {{CspHashSource::Kind::Script, openssl_source(dir / "notes-script")}}},
      {"/about.html", {}},
      {"/assets/app.js", {}},
      {"/not/stored.html", {}},
  };
  for (const auto& c : cases) {
    const auto got = assets.page_csp_hashes(c.page);
    ASSERT_EQ(got.size(), global.size() + c.own.size()) << c.page;
    for (std::size_t i = 0; i < global.size(); ++i) EXPECT_EQ(got[i].source, global[i]) << c.page;
    for (std::size_t i = 0; i < c.own.size(); ++i) {
      // A page's own sources start right after the global ones, hence the index shift by
      // global.size().
      EXPECT_EQ(got[global.size() + i].kind, c.own[i].first) << c.page;
      EXPECT_EQ(got[global.size() + i].source, c.own[i].second) << c.page;
    }
  }
}

std::string compress(std::string_view text) {
  // `size` goes in as the capacity of the buffer and comes back as the length of the stream, to
  // which the buffer is then cut.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table whose streams are damaged: the key is still found, but nothing is delivered.
TEST(EmbeddedAssetsTable, ADamagedStreamGivesNothing) {
  const std::string text = "console.log('a script long enough to be compressed in more than one block');\n";
  const std::string good = compress(text);
  std::string flipped = good;
  // Changing bits in the middle keeps the length, so this case differs from the cut and the
  // extended stream.
  flipped[flipped.size() / 2] ^= 0x55;
  struct Case {
    std::string key;
    std::string stream;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"/good.js", good, true},
      {"/cut.js", good.substr(0, good.size() - 2), false},
      {"/trailing.js", good + "x", false},
      {"/flipped.js", flipped, false},
      {"/empty.js", "", false},
      {"/not-brotli.js", "plain text is not a brotli stream", false},
  };
  std::vector<std::string> keys;
  for (const auto& c : cases) keys.push_back(c.key);
  const auto layout = base::phf_build(keys);
  ASSERT_TRUE(layout);
  std::string data;
  std::vector<AssetTableEntry> entries;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (const auto& c : cases) {
    // The offset is taken before the stream is appended: "/good.js" starts at 0 and "/cut.js" at
    // good.size().
    spans.emplace_back(static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(c.stream.size()));
    data += c.stream;
  }
  // The layout's order says which key belongs in each slot, so entries[i] must be the case
  // numbered order[i]. Pushing them in case order would break the lookup.
  for (const std::size_t k : layout->order) entries.push_back({cases[k].key, spans[k].first, spans[k].second});
  // The tables only view the keys, entries, displacements and data, so those locals have to
  // outlive `assets`. The page table and the global hashes stay empty, which is why the last check
  // expects no hash source.
  const AssetTables tables{layout->table_key, layout->displacements, entries, data, {}, 0, {}, {}};
  const EmbeddedAssets assets(tables);
  for (const auto& c : cases) {
    // Lookup does not judge the stream: even the empty one is found, as an optional holding an
    // empty view.
    EXPECT_TRUE(assets.stored(c.key)) << c.key;
    EXPECT_EQ(assets.get_asset(c.key), c.delivered ? std::optional(text) : std::nullopt) << c.key;
  }
  EXPECT_TRUE(assets.page_csp_hashes("/index.html").empty());
}

TEST(InlineBlocks, ScriptsWithoutSourceAndStylesAsTheBrowserHashesThem) {
  using K = CspHashSource::Kind;
  struct Case {
    const char* html;
    std::vector<std::pair<K, std::string>> blocks;
  };
  // A src attribute excludes a script even without a value, while data-src does not count, and a
  // ">" inside a quoted attribute does not end the tag. Both "\r\n" and a lone "\r" become "\n",
  // so "\r\ne()\rf()\n" turns into "\ne()\nf()\n". An unclosed script runs to the end of the text.
  const Case cases[] = {
      {"<script>a()</script>", {{K::Script, "a()"}}},
      {"<SCRIPT type=module>b()</Script >", {{K::Script, "b()"}}},
      {"<script src=\"/x.js\"></script>", {}},
      {"<script SRC=/x.js>ignored</script>", {}},
      {"<script defer src>ignored</script>", {}},
      {"<script data-src=\"/x.js\">c()</script>", {{K::Script, "c()"}}},
      {"<script title=\"a > b\">d()</script>", {{K::Script, "d()"}}},
      {"<script>\r\ne()\rf()\n</script>", {{K::Script, "\ne()\nf()\n"}}},
      {"<style>p{}</style><script></script>", {{K::Style, "p{}"}, {K::Script, ""}}},
      {"<!-- <script>g()</script> --><script>h()</script>", {{K::Script, "h()"}}},
      {"<scripts>no</scripts><styles>no</styles>", {}},
      {"<script>never closed", {{K::Script, "never closed"}}},
      {"<p>no blocks</p>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_blocks(c.html), c.blocks) << c.html;
}

// The build step itself: the same folder gives the same table; an empty folder or anything but
// regular files and folders is refused.
TEST(AssetPack, ReproducibleAndRefusesWhatItCannotEmbed) {
  TempDir dir;
  const auto pack = [&](const fs::path& folder, const fs::path& out, int* code) {
    // Error output is merged into standard output so that the refusal messages can be searched in
    // the returned text.
    return run_command(fmt::format("{} {} {} demo::tables 2>&1", quoted(VELLORAN_ASSET_PACK), quoted(folder),
                                   quoted(out)),
                       code);
  };
  int code = -1;
  pack(VELLORAN_TEST_FRONT_END, dir / "a", &code);
  ASSERT_EQ(code, 0);
  pack(VELLORAN_TEST_FRONT_END, dir / "b", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(read_file(dir / "a" / "assets.bin"), read_file(dir / "b" / "assets.bin"));
  std::string a = read_file(dir / "a" / "assets.cpp");
  const std::string b = read_file(dir / "b" / "assets.cpp");
  const std::string a_path = (dir / "a").string();
  // The generated source names the output folder, which differs between the two runs. The path
  // must occur in it, since replace() throws when find() returns npos.
  a.replace(a.find(a_path), a_path.size(), (dir / "b").string());
  EXPECT_EQ(a, b) << "only the embedded file's path may differ";

  // A folder holding only another folder still counts as empty, because only files matter.
  fs::create_directories(dir / "empty" / "sub");
  fs::create_directories(dir / "linked");
  std::ofstream(dir / "linked" / "index.html") << "<p>";
  // The link points to an ordinary file on Linux, so a check that followed links would accept it.
  fs::create_symlink("/etc/passwd", dir / "linked" / "passwd");
  struct Case {
    fs::path folder;
    std::string message;
  };
  const Case refusals[] = {
      {dir / "empty", "holds no file"},
      {dir / "missing", "is not a folder"},
      {dir / "linked", "passwd is not a regular file"},
  };
  for (const auto& c : refusals) {
    const std::string out = pack(c.folder, dir / "out", &code);
    EXPECT_EQ(code, 1) << c.folder;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // All refusals share one output folder, so a table written by an earlier case would also show
    // up in the later ones.
    EXPECT_FALSE(fs::exists(dir / "out" / "assets.cpp")) << c.folder;
  }
}

}  // namespace
}  // namespace velloran::shell
