#include "app/panic_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/rt/pool.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/scoped_env.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One report: the header with the local time to the millisecond and the version, the
// description, the backtrace marker, at least one frame, and an empty line.
const std::regex kReport(
    "==== panic @ \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\(v" VELLORAN_VERSION
    "\\) ====\n"
    "panicked at [^\n]+:\\d+:\\d+:\n"
    "([^\n]*)\n"
    "--- backtrace ---\n"
    "(  \\d+: [^\n]*\n)+"
    "\n");

int count_reports(const std::string& text) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), kReport), std::sregex_iterator()));
}

TEST(PanicReport, Layout) {
  base::PanicInfo info{"boom\nsecond line", base::PanicLocation{"app/x.cpp", 12, 5}, "main", "  0: a\n  1: b"};
  EXPECT_EQ(panic_report(info, "2025-01-31 14:03:07.123"),
            "==== panic @ 2025-01-31 14:03:07.123 (v" VELLORAN_VERSION ") ====\n"
            "panicked at app/x.cpp:12:5:\nboom\nsecond line\n--- backtrace ---\n  0: a\n  1: b\n\n");
  EXPECT_TRUE(std::regex_match(panic_time_now(), std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}")));
}

// A death test's statement runs in a fresh run of this program, which starts the test again:
// the folder the first run made is handed on through the environment.
class DeathTestHome {
 public:
  DeathTestHome() {
    if (const char* inherited = std::getenv(kVariable)) {
      path_ = inherited;
    } else {
      owned_.emplace();
      path_ = owned_->path();
    }
    env_.set(kVariable, path_.string()).set("XDG_DATA_HOME", (path_ / "data").string());
  }
  const fs::path& path() const { return path_; }

 private:
  static constexpr const char* kVariable = "VELLORAN_PANIC_DEATH_TEST_HOME";
  std::optional<base::testing::TempDir> owned_;
  fs::path path_;
  platform::testing::ScopedEnv env_;
};

// A panic with no boundary above it ends the process: the report is in the log (its folders
// created on the way), the default message on standard error, and the exit code is 101.
TEST(PanicLogDeathTest, UncaughtPanicLeavesAReportAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathTestHome home;
  const fs::path log = home.path() / "data" / "Velloran" / "logs" / "panic.log";
  // The noexcept frame stands for a thread with no boundary: nothing catches the panic.
  EXPECT_EXIT(
      {
        install_panic_log();
        []() noexcept { base::panic("the index is gone"); }();
      },
      // A matcher, not a regular expression: this binary links Oniguruma's regcomp().
      ::testing::ExitedWithCode(101), ::testing::HasSubstr("thread 'main' panicked at app/panic_log_test.cpp:"));
  const std::string text = read_file(log);
  EXPECT_EQ(count_reports(text), 1) << text;
  EXPECT_TRUE(std::regex_match(text, kReport)) << text;
  EXPECT_NE(text.find("panicked at app/panic_log_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find("\nthe index is gone\n"), std::string::npos);

  // An exception that is not a panic and escapes a plain thread is reported the same way, and
  // the log grows.
  EXPECT_EXIT(
      {
        install_panic_log();
        std::thread([] { throw std::runtime_error("escaped"); }).join();
      },
      ::testing::ExitedWithCode(101), ::testing::HasSubstr("escaped"));
  const std::string both = read_file(log);
  EXPECT_EQ(count_reports(both), 2) << both;
  EXPECT_TRUE(both.starts_with(text));
}

class PanicLogHook : public ::testing::Test {
 protected:
  void install(std::optional<fs::path> path) {
    base::set_panic_hook(panic_log_hook(std::move(path), [this](const base::PanicInfo& info) {
      previous_calls_.push_back(info.message);
    }));
  }
  ~PanicLogHook() override { base::take_panic_hook(); }

  base::testing::TempDir dir_;
  std::vector<std::string> previous_calls_;
};

// The worker pools are boundaries: a task that throws or panics ends "panicked" and leaves
// exactly one report.
TEST_F(PanicLogHook, FailedTasksLeaveOneReportEach) {
  const fs::path log = dir_ / "logs" / "panic.log";
  install(log);
  base::rt::ThreadPool pool(base::rt::ThreadPool::fixed(2));
  auto thrown = pool.spawn([] { throw std::runtime_error("disk on fire"); });
  auto joined = thrown.join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().kind, base::rt::JoinError::Kind::Panicked);
  auto panicked = pool.spawn([]() -> int { base::panic("bad state"); });
  ASSERT_FALSE(panicked.join().has_value());

  const std::string text = read_file(log);
  EXPECT_EQ(count_reports(text), 2) << text;
  EXPECT_NE(text.find("\ndisk on fire\n"), std::string::npos);
  EXPECT_NE(text.find("\nbad state\n"), std::string::npos);
  EXPECT_EQ(previous_calls_, (std::vector<std::string>{"disk on fire", "bad state"}));
}

TEST_F(PanicLogHook, WithoutALogOrAWritableOneThePreviousHookStillRuns) {
  install(std::nullopt);
  EXPECT_THROW(base::panic("no log"), base::Panic);
  // A path under a file cannot be created.
  std::ofstream(dir_ / "file") << "x";
  install(dir_ / "file" / "logs" / "panic.log");
  EXPECT_THROW(base::panic("unwritable"), base::Panic);
  EXPECT_EQ(previous_calls_, (std::vector<std::string>{"no log", "unwritable"}));
}

}  // namespace
}  // namespace velloran::app
