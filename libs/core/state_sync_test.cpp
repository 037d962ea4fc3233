/*
 * Tests the shared lock state on its own, without an index: its JSON text, its merge rule and its
 * handling on disk. The format and merge tests work in memory, while the file tests each use a
 * fresh temporary vault and go through load, save and record as a caller would. Several of them
 * place odd files next to the state file to pin down which are merged, which are left alone and
 * when copies may be removed. The last one writes from many threads and has Python's JSON parser
 * read the result.
 */
#include "core/state_sync.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "core/text_file.h"

#include <thread>
#include <vector>

namespace velloran::core {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

std::string read(const fs::path& p) { return read_text_file(p).value(); }
// Creates the parent folders first, so a test can place a file in ".velloran" without any earlier
// save.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_whole_file(p, text));
}

// Keys come out in byte order: "B" (0x42) before "b" (0x62), and the Japanese path last because
// its UTF-8 starts with 0xE6. Non-ASCII text is written as it is, quotes are escaped, an empty map
// is "{}" and no newline ends the text.
TEST(SharedStateFormat, RendersTheExactPrettyForm) {
  SharedState s;
  s.notes["b.md"] = {true, 0};
  s.notes["B.md"] = {false, -5};
  s.notes["日本/\"q\".md"] = {true, 1700000000000};
  EXPECT_EQ(render_shared_state(s),
            "{\n"
            "  \"v\": 1,\n"
            "  \"notes\": {\n"
            "    \"B.md\": {\n"
            "      \"locked\": false,\n"
            "      \"ts\": -5\n"
            "    },\n"
            "    \"b.md\": {\n"
            "      \"locked\": true,\n"
            "      \"ts\": 0\n"
            "    },\n"
            "    \"日本/\\\"q\\\".md\": {\n"
            "      \"locked\": true,\n"
            "      \"ts\": 1700000000000\n"
            "    }\n"
            "  },\n"
            "  \"folders\": {}\n"
            "}");
  // The escaped quote and the negative time must survive the way back as well.
  EXPECT_EQ(parse_shared_state(render_shared_state(s)), s);
}

TEST(SharedStateFormat, ReaderAcceptsAndRefuses) {
  const std::string entry = R"({"locked": true, "ts": 3})";
  // Keys may come in any order and unknown ones are ignored, but a missing or repeated fixed field
  // refuses the whole text. Numbers must be integers that fit their fields: 4294967296 is one
  // above the largest 32-bit unsigned value, and 9223372036854775808 is one above the largest
  // signed 64-bit value. A byte order mark or trailing text is refused too.
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {R"({"folders": {}, "notes": {}, "v": 7})", true},
      {R"({"v": 1, "notes": {}, "folders": {}, "extra": [1, {"a": 2}]})", true},
      {R"({"v": 1, "notes": {"a": {"ts": 3, "locked": true, "x": null}}, "folders": {}})", true},
      {R"({"v": 1, "notes": {}})", false},
      {R"({"v": 1, "v": 1, "notes": {}, "folders": {}})", false},
      {R"({"v": -1, "notes": {}, "folders": {}})", false},
      {R"({"v": 4294967296, "notes": {}, "folders": {}})", false},
      {R"({"v": 1.0, "notes": {}, "folders": {}})", false},
      {R"({"v": 1, "notes": {"a": {"locked": true}}, "folders": {}})", false},
      {R"({"v": 1, "notes": {"a": {"locked": 1, "ts": 3}}, "folders": {}})", false},
      {R"({"v": 1, "notes": {"a": {"locked": true, "ts": 3.5}}, "folders": {}})", false},
      {R"({"v": 1, "notes": {"a": {"locked": true, "ts": 9223372036854775808}}, "folders": {}})", false},
      {R"({"v": 1, "notes": {"a": {"locked": true, "locked": true, "ts": 3}}, "folders": {}})", false},
      {R"({"v": 1, "notes": [], "folders": {}})", false},
      {R"({"v": 1, "notes": {}, "folders": {}} x)", false},
      {"\xEF\xBB\xBF{\"v\": 1, \"notes\": {}, \"folders\": {}}", false},
      {R"([1, 2])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shared_state(c.text).has_value(), c.readable) << c.text;

  // A repeated path, unlike a repeated field, is accepted and its last entry stands. The merge
  // rule plays no part here: {false, 0} replaces {true, 1}.
  auto dup = parse_shared_state(R"({"v": 1, "notes": {"a": {"locked": true, "ts": 1}, "a": {"locked": false, "ts": 0}}, "folders": {}})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->notes.at("a"), (LockEntry{false, 0}));
  EXPECT_EQ(parse_shared_state(R"({"v": 1, "notes": {}, "folders": {}, "x": 1})")->v, 1u);
}

// Entries compare by time first and by flag second, with locked above unlocked. So {false, 7}
// beats {true, 5}, while at time 10 the lock wins from either side.
TEST(SharedStateMerge, GreatestTimestampThenLockWins) {
  struct Case {
    LockEntry target, other, result;
  } cases[] = {
      {{true, 10}, {false, 10}, {true, 10}},
      {{false, 10}, {true, 10}, {true, 10}},
      {{true, 6}, {false, 5}, {true, 6}},
      {{false, 6}, {true, 5}, {false, 6}},
      {{true, 0}, {false, -1}, {true, 0}},
      {{true, 5}, {false, 7}, {false, 7}},
  };
  for (const auto& c : cases) {
    SharedState t, o;
    t.notes["p"] = c.target;
    o.notes["p"] = c.other;
    // The target has no folder entry, so this one checks the copy of an absent path rather than a
    // comparison.
    o.folders["f"] = c.other;
    merge_shared_state(t, o);
    EXPECT_EQ(t.notes.at("p"), c.result);
    EXPECT_EQ(t.folders.at("f"), c.other);  // absent paths are copied
  }
  // Order does not matter.
  SharedState a, b, c;
  // Both orders must end in {true, 3}: `b` beats `a` by the lock at equal time, and `c` loses to
  // both by its older time. Machines that merge the same states in different orders therefore
  // agree.
  a.notes["p"] = {false, 3};
  b.notes["p"] = {true, 3};
  c.notes["p"] = {false, 2};
  SharedState x = a, y = c;
  merge_shared_state(x, b);
  merge_shared_state(x, c);
  merge_shared_state(y, b);
  merge_shared_state(y, a);
  EXPECT_EQ(x, y);
}

TEST(SharedStateFile, LoadWithoutFolderCreatesNothingAndRecordCreatesIt) {
  TempDir dir;
  EXPECT_EQ(load_shared_state(dir.path()), SharedState{});
  // Loading a vault without state must leave no trace in it.
  EXPECT_FALSE(fs::exists(dir / ".velloran"));
  ASSERT_TRUE(record_change(dir.path(), "a.md", true, false, 42));
  EXPECT_EQ(read(dir / ".velloran/state.json"),
            "{\n  \"v\": 1,\n  \"notes\": {\n    \"a.md\": {\n      \"locked\": true,\n      \"ts\": 42\n    }\n  },\n"
            "  \"folders\": {}\n}");
  // A later record replaces the entry whatever its time.
  ASSERT_TRUE(record_change(dir.path(), "a.md", false, false, 7));
  // Time 7 is older than 42, so a merge would have kept the lock; a record replaces the entry
  // without comparing.
  EXPECT_EQ(load_shared_state(dir.path()).notes.at("a.md"), (LockEntry{false, 7}));
}

// "state (1).json" is a readable copy, so it is merged and removed. "State.json" differs in case
// and "state.json.tmp" in its ending, so neither counts as a copy. The test needs a file system
// that tells upper from lower case.
TEST(SharedStateFile, ConflictCopiesAreMergedThenRemoved) {
  TempDir dir;
  const fs::path d = dir / ".velloran";
  write(d / "state (1).json", R"({"v": 1, "notes": {"a.md": {"locked": true, "ts": 5}}, "folders": {}})");
  write(d / "state-laptop.json", "not json");
  write(d / "State.json", R"({"v": 1, "notes": {"z.md": {"locked": true, "ts": 5}}, "folders": {}})");
  write(d / "state.json.tmp", R"({"v": 1, "notes": {"t.md": {"locked": true, "ts": 5}}, "folders": {}})");

  const SharedState s = load_shared_state(dir.path());
  // One entry means that neither z.md nor t.md was taken in from the files that are not copies.
  EXPECT_EQ(s.notes.size(), 1u);
  EXPECT_EQ(s.notes.at("a.md"), (LockEntry{true, 5}));
  // No main file existed before, so the load itself stored the merged state, which has to happen
  // before a copy may go.
  EXPECT_TRUE(fs::exists(d / "state.json"));
  EXPECT_FALSE(fs::exists(d / "state (1).json"));
  EXPECT_TRUE(fs::exists(d / "state-laptop.json"));  // unreadable copies stay
  EXPECT_TRUE(fs::exists(d / "State.json"));
  EXPECT_EQ(parse_shared_state(read(d / "state.json")), s);
}

TEST(SharedStateFile, DevicesAndPipesInPlaceOfTheFileOrACopyAreNotRead) {
  // As a cloned vault may carry them: each is passed over at once, and the next save replaces
  // the main file's link with a file of its own.
  TempDir dir;
  const fs::path d = dir / ".velloran";
  fs::create_directories(d);
  // Reading either device would never reach an end, and opening a pipe without a writer would
  // block, so the loader has to recognise them before it reads.
  fs::create_symlink("/dev/zero", d / "state.json");
  fs::create_symlink("/dev/urandom", d / "state (2).json");
  ASSERT_EQ(::mkfifo((d / "state (3).json").c_str(), 0600), 0);
  write(d / "state (1).json", R"({"v": 1, "notes": {"a.md": {"locked": true, "ts": 5}}, "folders": {}})");
  base::log::CaptureLog log;
  const SharedState s = load_shared_state(dir.path());
  EXPECT_EQ(s.notes.size(), 1u);
  // One warning each for the main file's link, the linked copy and the pipe.
  EXPECT_EQ(log.find("state file not read", base::log::Level::Warn).size(), 3u);
  // The save renames a new file over the link, which replaces the link itself and leaves the
  // device it points to alone.
  EXPECT_FALSE(fs::is_symlink(d / "state.json"));
  EXPECT_EQ(parse_shared_state(read(d / "state.json")), s);
  EXPECT_TRUE(fs::is_symlink(d / "state (2).json")) << "copies that cannot be read stay";
}

// Until the merged state is stored, the copy is the only place on disk that holds the a.md lock,
// so removing it after a failed save would lose that lock.
TEST(SharedStateFile, CopiesStayWhenTheMergedStateCannotBeSaved) {
  TempDir dir;
  const fs::path d = dir / ".velloran";
  write(d / "state2.json", R"({"v": 1, "notes": {"a.md": {"locked": true, "ts": 5}}, "folders": {}})");
  // A folder in the file's place makes the final rename fail, even for root.
  fs::create_directories(d / "state.json/x");
  // The failed save does not reach the caller: the merged entries are still returned.
  // `record_change` below does report such a failure.
  EXPECT_TRUE(load_shared_state(dir.path()).notes.contains("a.md"));
  EXPECT_TRUE(fs::exists(d / "state2.json"));
  EXPECT_FALSE(record_change(dir.path(), "b.md", true, false, 1));
}

// Two directory levels are missing, so the save has to create the whole path. Version 7 must come
// back unchanged rather than be reset to the default 1.
TEST(SharedStateFile, SaveRecreatesAMissingRootAndKeepsUnknownVersion) {
  TempDir dir;
  const fs::path root = dir / "gone/vault";
  SharedState s;
  s.v = 7;
  ASSERT_TRUE(save_shared_state(root, s));
  EXPECT_EQ(load_shared_state(root).v, 7u);
  // The temporary file has become the state file through the rename, so none is left over.
  EXPECT_FALSE(fs::exists(root / ".velloran/state.json.tmp"));
}

// Each record is a load, a change and a save of the whole file. If two threads could interleave
// these steps, the later save would drop the other's entry and the count would fall below 160.
TEST(SharedStateFile, ConcurrentRecordsAreAllKeptAndReadableByAnotherReader) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the threads already run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // With `i` below 20, `t * 100 + i` gives each record a path of its own: thread 1 writes
        // n100.md to n119.md, thread 2 starts at n200.md.
        EXPECT_TRUE(record_change(dir.path(), "n" + std::to_string(t * 100 + i) + ".md", true, false, i));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_shared_state(dir.path()).notes.size(), 160u);
  int rc = 0;
  const std::string out = base::testing::run_command(
      "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[\"v\"], len(d[\"notes\"]), "
      "d[\"folders\"])' " + (dir / ".velloran/state.json").string(),
      &rc);
  EXPECT_EQ(rc, 0);
  // The script prints the version, the number of notes (8 threads times 20 records) and the empty
  // folder map.
  EXPECT_EQ(out, "1 160 {}\n");
}

}  // namespace
}  // namespace velloran::core
