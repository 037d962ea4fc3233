/*
 * Pins down the exact JSON text of the command data types and the reading of sort names. The first
 * test compares serialised records with literal strings, and the second feeds good and bad names
 * to `parse_note_sort`. The third sends floating-point values through real records into a file,
 * together with their bit patterns, and lets a Python script judge them, so the number format is
 * checked by an independent reader. The tests share no state, but the last one needs
 * `/usr/bin/python3`.
 */
#include "app/commands/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/ipc_error.h"
#include "base/testing/temp_dir.h"

namespace velloran::app {
namespace {

// One row of the table: `value` is already converted when the table is built, so the loop only has
// to dump it. `name` serves to identify the row in a failure message.
struct JsonCase {
  std::string name;
  base::Json value;
  // The complete compact text, without spaces between tokens and with the keys in field order.
  std::string expected;
};

// Every named type once with values that exercise its field kinds: all keys present in order,
// nulls written out, whole float64 values with ".0", float32 in its own shortest form.
TEST(DataTypesJson, EveryTypeInFieldOrder) {
  // JSON has no NaN, so the non-finite row expects null for both its float64 and its float32
  // field.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The records are filled by position, so reordering struct members breaks these rows or changes
  // their meaning. Some values are chosen for their limits: 4294967295 is the largest uint32 and
  // would turn negative if written as a signed 32-bit number, and 0.35f would appear as
  // 0.3499999940395355 if it were widened to double before printing. In the first graph row, two
  // ids with a single title stand for one live note and one id that only an edge names.
  const JsonCase cases[] = {
      {"AppearanceSettingsDto empty", to_json(AppearanceSettingsDto{}),
       R"({"theme_mode":null,"accent_color":null,"base_font_size":null,"css_theme":null})"},
      {"AppearanceSettingsDto set", to_json(AppearanceSettingsDto{"dark", "#ff0000", 16.0, "Minimal"}),
       R"({"theme_mode":"dark","accent_color":"#ff0000","base_font_size":16.0,"css_theme":"Minimal"})"},
      {"CreatedNote", to_json(CreatedNote{"01J0", "a/b.md"}), R"({"id":"01J0","path":"a/b.md"})"},
      {"EmbedStatus", to_json(EmbedStatus{3, -1, true}), R"({"pending":3,"active":-1,"model_loaded":true})"},
      {"GraphDataDto",
       to_json(GraphDataDto{{"n1", "n2"}, {"One"}, {{"x", "y"}}, {4294967295u}, {0, 1}}),
       R"({"ids":["n1","n2"],"titles":["One"],"tags":[["x","y"]],"weights":[4294967295],"edges":[0,1]})"},
      {"GraphDataDto empty", to_json(GraphDataDto{}), R"({"ids":[],"titles":[],"tags":[],"weights":[],"edges":[]})"},
      {"IpcError", to_json(IpcError{"Io", "write \"a\":\nb", true}),
       R"({"kind":"Io","message":"write \"a\":\nb","retriable":true})"},
      {"McpConfig", to_json(McpConfig{"/usr/bin/velloran", {"mcp", "--vault", "/v"}, "{}"}),
       R"({"command":"/usr/bin/velloran","args":["mcp","--vault","/v"],"snippet":"{}"})"},
      {"McpHttpInfo", to_json(McpHttpInfo{"tok", "http://10.0.0.2:8787/mcp", "velloran mcp", false}),
       R"({"token":"tok","url":"http://10.0.0.2:8787/mcp","serve_command":"velloran mcp","running":false})"},
      {"NoteContent", to_json(NoteContent{"id", "p.md", "body", "T", std::nullopt, true}),
       R"({"id":"id","path":"p.md","body":"body","title":"T","frontmatter_json":null,"starred":true})"},
      {"NoteHistoryEntry", to_json(NoteHistoryEntry{42, 1700000000}), R"({"id":42.0,"saved_at":1700000000.0})"},
      {"NoteSlug", to_json(NoteSlug{"i", "p.md", "t", {"a", "b"}}), R"({"id":"i","path":"p.md","title":"t","aliases":["a","b"]})"},
      {"NoteSort", to_json(NoteSort::WordCountDesc), R"("WordCountDesc")"},
      {"NoteSummary without cover",
       to_json(NoteSummary{"i", "p.md", "T", "ex", {"tag"}, 1700000000123.0, 1.5, 10, 2, std::nullopt, false}),
       R"({"id":"i","path":"p.md","title":"T","excerpt":"ex","tags":["tag"],"updated_at":1700000000123.0,"created_at":1.5,"word_count":10,"backlink_count":2,"cover_url":null,"starred":false})"},
      {"ObsidianAppConfigDto", to_json(ObsidianAppConfigDto{"fixed", "att", {"tmp/"}, "shortest", true}),
       R"({"attachment_folder_kind":"fixed","attachment_folder_path":"att","user_ignore_filters":["tmp/"],"new_link_format":"shortest","use_markdown_links":true})"},
      {"ObsidianHotkeyDto", to_json(ObsidianHotkeyDto{"editor:save", "Mod+S"}),
       R"({"action":"editor:save","key":"Mod+S"})"},
      {"ObsidianSettingsDto",
       to_json(ObsidianSettingsDto{std::nullopt, true, AppearanceSettingsDto{}, {ObsidianHotkeyDto{"a", "k"}}, {"t"}}),
       R"({"obsidian_import":null,"should_offer":true,"appearance":{"theme_mode":null,"accent_color":null,"base_font_size":null,"css_theme":null},"hotkeys":[{"action":"a","key":"k"}],"themes":["t"]})"},
      {"RecentEntry", to_json(std::vector<RecentEntry>{{"/a"}, {"/b"}}), R"([{"path":"/a"},{"path":"/b"}])"},
      {"ScanResult", to_json(ScanResult{1, 2, 3, 4, 5}),
       R"({"inserted":1,"updated":2,"unchanged":3,"deleted":4,"note_count":5})"},
      {"SearchResult", to_json(SearchResult{"i", "p.md", "T", "s", 0.35f, 2.0}),
       R"({"note_id":"i","note_path":"p.md","title":"T","snippet":"s","score":0.35,"updated_at":2.0})"},
      {"SearchResult non-finite", to_json(SearchResult{"i", "p", "T", "s", std::nanf(""), nan}),
       R"({"note_id":"i","note_path":"p","title":"T","snippet":"s","score":null,"updated_at":null})"},
      {"SidebarCounts", to_json(SidebarCounts{7, 0}), R"({"starred":7,"trashed":0})"},
      {"TagCount", to_json(TagCount{"日本", 2}), R"({"tag":"日本","count":2})"},
      {"TemplateDto", to_json(TemplateDto{"daily", "# {{date}}"}), R"({"name":"daily","content":"# {{date}}"})"},
      {"VaultLocks", to_json(VaultLocks{{"n"}, {}}), R"({"note_ids":["n"],"folder_paths":[]})"},
      {"VaultStatus", to_json(VaultStatus{"/v", "/d", true, 3, std::nullopt, true}),
       R"({"vault_path":"/v","workspace_dir":"/d","has_obsidian":true,"note_count":3,"obsidian_import":null,"obsidian_import_offer":true})"},
      {"VectorMap", to_json(VectorMap{{VectorMapPoint{"i", "T", "p.md", 0.1f, -2.0f, 1}}, {VectorMapEdge{0, 1}}}),
       R"({"points":[{"note_id":"i","title":"T","path":"p.md","x":0.1,"y":-2.0,"cluster":1}],"edges":[{"a":0,"b":1}]})"},
      {"nothing", to_json(Unit{}), "null"},
      {"map text to text", to_json(TextMap{{"icon.png", "img/icon.png"}}), R"({"icon.png":"img/icon.png"})"},
      {"nullable VaultStatus", to_json(std::optional<VaultStatus>{}), "null"},
  };
  // Compares text and not JSON values, because a comparison by value could miss the key order or
  // the difference between 42 and 42.0.
  for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.expected) << c.name;
}

TEST(DataTypesJson, NoteSortReadsOnlyTheFourExactNames) {
  // An empty optional marks an input that must be refused. The near misses cover letter case and a
  // trailing space, so nothing is folded or trimmed. The number 1 would be a valid position in the
  // variant list, yet it is refused too: only names count.
  const std::pair<base::Json, std::optional<NoteSort>> cases[] = {
      {"UpdatedDesc", NoteSort::UpdatedDesc},
      {"CreatedDesc", NoteSort::CreatedDesc},
      {"TitleAsc", NoteSort::TitleAsc},
      {"WordCountDesc", NoteSort::WordCountDesc},
      {"updatedDesc", std::nullopt},
      {"UPDATEDDESC", std::nullopt},
      {"UpdatedDesc ", std::nullopt},
      {"", std::nullopt},
      {1, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    const auto got = parse_note_sort(input);
    if (expected) {
      // Has to be an ASSERT, since the next line dereferences the result, which holds no value
      // after a failure.
      ASSERT_TRUE(got.has_value()) << input.dump();
      EXPECT_EQ(*got, *expected);
    } else {
      EXPECT_FALSE(got.has_value()) << input.dump();
    }
  }
  // The message quotes the input and lists the names in array order, so adding, renaming or
  // reordering a variant changes this text.
  EXPECT_EQ(parse_note_sort("x").error(),
            "unknown variant `x`, expected one of `UpdatedDesc`, `CreatedDesc`, `TitleAsc`, `WordCountDesc`");
}

// Python's json and struct read the numbers back: a float64 must be the same double, a whole one
// written with ".0"; a float32 must read back as the same float32 from the shortest digits that
// do so.
TEST(DataTypesJson, FloatsReadBackByPython) {
  // Covers both zeros, the smallest subnormal and the largest finite double. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so the literal itself already rounds to
  // 9007199254740992.
  const double f64s[] = {0.0, -0.0, 1.0, 1700000000123.0, 0.1, 1.0 / 3.0, 9007199254740993.0, 5e-324,
                         1.7976931348623157e308, -2.5};
  // The same kinds of limits for float32, along with 2^24 and fractions whose shortest float32
  // form is much shorter than their double form.
  const float f32s[] = {0.35f, 0.1f, 1.0f / 3.0f, 16777216.0f, 1e-45f, 3.4028235e38f, -0.0f, 0.3f, 123456.79f, 2.0f};
  base::testing::TempDir dir;
  base::Json doc = base::Json::object();
  doc["f64"] = base::Json::array();
  doc["f64_bits"] = base::Json::array();
  for (double d : f64s) {
    // Goes through a record and takes the member out again, so the record's own float64 writer is
    // under test and not a plain JSON assignment.
    doc["f64"].push_back(to_json(NoteHistoryEntry{d, 0})["id"]);
    // The bits travel as an integer, which Python reads exactly at any size; 1.0 becomes
    // 4607182418800017408. They also tell -0.0 from 0.0, which compare equal as numbers.
    doc["f64_bits"].push_back(std::bit_cast<std::uint64_t>(d));
  }
  doc["f32"] = base::Json::array();
  doc["f32_bits"] = base::Json::array();
  for (float f : f32s) {
    // `score` is a float32 member; pushing `f` directly would bypass the float32 writer.
    doc["f32"].push_back(to_json(SearchResult{"", "", "", "", f, 0})["score"]);
    doc["f32_bits"].push_back(std::bit_cast<std::uint32_t>(f));
  }
  const auto file = dir / "floats.json";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Python opens it.
  std::ofstream(file) << doc.dump();

  // Parses the file twice, once as numbers and once keeping each number's text. Values are packed
  // and compared with the stored bits; the ".0" rule is checked below 1e15 only, which leaves
  // larger values free to use an exponent. For the shortest form, it counts the significant digits
  // and tries every smaller count: "0.35" has two, and one digit gives 0.3, another float32. Near
  // the float32 maximum, rounding can overflow, as 3.403e+38 does, and this counts as a different
  // value. Zero has no digits left after stripping, so `or 1` leaves nothing to try.
  const std::string script = R"PY(
import json, struct, sys, re
text = open(sys.argv[1]).read()
doc = json.loads(text)
raw = json.loads(text, parse_float=lambda s: s, parse_int=lambda s: s)
bad = []
for v, bits, s in zip(doc["f64"], doc["f64_bits"], raw["f64"]):
    if struct.unpack("<Q", struct.pack("<d", float(v)))[0] != bits: bad.append("f64 value " + s)
    if float(v).is_integer() and abs(float(v)) < 1e15 and not s.endswith(".0"): bad.append("f64 whole " + s)
def f32(x):
    try: return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError: return None
for v, bits, s in zip(doc["f32"], doc["f32_bits"], raw["f32"]):
    if struct.unpack("<I", struct.pack("<f", float(v)))[0] != bits: bad.append("f32 value " + s)
    digits = len(re.sub(r"^0+|0+$", "", re.sub(r"[-.]|e.*$", "", s))) or 1
    for p in range(1, digits):
        if f32(float("%.*e" % (p - 1, float(v)))) == f32(float(v)): bad.append("f32 not shortest " + s)
print("ok" if not bad else "; ".join(bad))
)PY";
  std::ofstream(dir / "check.py") << script;
  // Starts as a failure, so the check for 0 passes only if `run_command` has stored an exit
  // status.
  int rc = -1;
  const std::string out =
      base::testing::run_command("/usr/bin/python3 " + (dir / "check.py").string() + " " + file.string(), &rc);
  EXPECT_EQ(rc, 0);
  // The script also exits with 0 when it finds bad numbers, so this text decides the test, while
  // the status above catches a script that could not run. On failure, `out` lists the offending
  // values.
  EXPECT_EQ(out, "ok\n") << doc.dump();
}

}  // namespace
}  // namespace velloran::app
