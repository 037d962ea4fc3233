#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velloran::platform {
namespace {

constexpr const char* kStage = "VELLORAN_TEST_REEXEC_STAGE";
constexpr const char* kPid = "VELLORAN_TEST_REEXEC_PID";
constexpr const char* kFilter = "--gtest_filter=Process.ReexecStartsTheSameFileWithTheSameCommandLine";
constexpr const char* kExtra = "an \"argument\" & more";

// Runs in three processes: the test forks a child that starts this test alone (stage 1), which
// re-executes itself (stage 2) and reports by its exit status whether it came back as the same
// process with the same command line.
TEST(Process, ReexecStartsTheSameFileWithTheSameCommandLine) {
  const char* stage = std::getenv(kStage);
  if (stage != nullptr && std::string(stage) == "2") {
    const bool same_pid = std::to_string(::getpid()) == std::getenv(kPid);
    const auto args = current_args();
    const bool same_args = args.size() == 3 && args[1] == kFilter && args[2] == kExtra;
    std::_Exit(same_pid && same_args ? 42 : 43);
  }
  if (stage != nullptr && std::string(stage) == "1") {
    ::setenv(kStage, "2", 1);
    ::setenv(kPid, std::to_string(::getpid()).c_str(), 1);
    const std::string error = reexec_self();
    std::fprintf(stderr, "%s\n", error.c_str());
    std::_Exit(44);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kStage, "1", 1);
    const std::string exe = "/proc/self/exe";
    char* argv[] = {const_cast<char*>("process_test"), const_cast<char*>(kFilter), const_cast<char*>(kExtra), nullptr};
    ::execv(exe.c_str(), argv);
    std::_Exit(45);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
}  // namespace velloran::platform
