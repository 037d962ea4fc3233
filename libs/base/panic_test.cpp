/*
 * Exercises the panic functions through real panics, library exceptions, threads and a pool. The
 * fixture swaps in a hook that records each PanicInfo, so the tests can count reports and inspect
 * their fields, then restores the previous hook. The default text and the abort on a nested panic
 * need other hooks, so those tests stand outside the fixture.
 */
#include "base/panic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/rt/pool.h"

namespace velloran::base {
namespace {

// Installs a recording hook for one test and puts the previous hook back afterwards.
class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = take_panic_hook();
    // The hook holds a pointer to the fixture, so TearDown must replace it before the fixture is
    // destroyed. The lock is needed because panics on other threads record here too.
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mu_);
      reports_.push_back(info);
    });
  }
  void TearDown() override { set_panic_hook(previous_); }

  // Returns a copy, so a test can examine the reports without holding the lock.
  std::vector<PanicInfo> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  PanicHook previous_;
  std::mutex mu_;
  std::vector<PanicInfo> reports_;
};

TEST_F(PanicTest, PanicReportsOnceThenUnwindsWithItsMessage) {
  unsigned line = 0;
  try {
    // The panic call has to stay on the line directly after this one, since the expected line is
    // computed as __LINE__ + 1.
    line = __LINE__ + 1;
    panic("index lost");
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "index lost");
  }
  const auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].message, "index lost");
  ASSERT_TRUE(r[0].location.has_value());
  EXPECT_EQ(r[0].location->file, "libs/base/panic_test.cpp");
  EXPECT_EQ(r[0].location->line, line);
  // "main" is expected because the test body runs on the process's first thread.
  EXPECT_EQ(r[0].thread_name, "main");
  EXPECT_EQ(r[0].description(), "panicked at libs/base/panic_test.cpp:" + std::to_string(line) + ":" +
                                    std::to_string(r[0].location->column) + ":\nindex lost");
  // Frames carry their demangled function names.
  EXPECT_NE(r[0].backtrace.find("testing::Test::Run()"), std::string::npos) << r[0].backtrace;
}

TEST_F(PanicTest, ThreadNameIsTheSystemName) {
  std::thread named([] {
    // Linux limits a thread name to 15 characters; a longer one is refused and the thread would
    // keep its inherited name.
    pthread_setname_np(pthread_self(), "ctx-builder");
    run_reporting_panics([] { panic("x"); });
  });
  // Joining before the second thread starts fixes the order of the two reports checked below.
  named.join();
  // This thread inherits the name of the thread that created it, which current_thread_name
  // recognises as the process's name.
  std::thread unnamed([] { run_reporting_panics([] { panic("y"); }); });
  unnamed.join();
  const auto r = reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].thread_name, "ctx-builder");
  EXPECT_EQ(r[1].thread_name, "<unnamed>");
}

TEST_F(PanicTest, BoundaryReportsOnlyWhatWasNotReportedYet) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::optional<std::string> returned;
    std::string reported;
  };
  // In the last case the two expectations differ: an int carries no message to return, yet the
  // report still needs a text.
  const std::vector<Case> cases = {
      {"panic", [] { panic("already told"); }, "already told", "already told"},
      {"std::exception", [] { throw std::runtime_error("disk gone"); }, "disk gone", "disk gone"},
      {"other type", [] { throw 7; }, std::nullopt, "exception of unknown type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reports pile up over the loop, so each case is measured against the count before it. For the
    // panic case the one new report comes from panic() itself, and report_uncaught adds none.
    const auto before = reports().size();
    std::optional<std::string> returned;
    try {
      c.body();
    } catch (...) {
      returned = report_uncaught();
    }
    EXPECT_EQ(returned, c.returned);
    const auto r = reports();
    ASSERT_EQ(r.size(), before + 1) << "exactly one report per failure";
    EXPECT_EQ(r.back().message, c.reported);
  }
  EXPECT_FALSE(run_reporting_panics([] { throw std::logic_error("bad"); }));
  // A body that returns normally adds no report, so the last one is still "bad" from the call
  // before.
  EXPECT_TRUE(run_reporting_panics([] {}));
  EXPECT_EQ(reports().back().message, "bad");
}

TEST_F(PanicTest, AFailedPoolTaskLeavesOneReport) {
  rt::ThreadPool pool(rt::ThreadPool::fixed(1));
  auto panicked = pool.spawn([] { panic("task gave up"); });
  auto threw = pool.spawn([]() -> int { throw std::runtime_error("sqlite busy"); });
  // Joining both tasks first ensures that their reports have been recorded before they are
  // counted.
  EXPECT_EQ(panicked.join().error().message, "task gave up");
  EXPECT_EQ(threw.join().error().message, "sqlite busy");
  const auto r = reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].message, "task gave up");
  EXPECT_EQ(r[1].message, "sqlite busy");
  // The escaped exception is placed at the pool's boundary.
  ASSERT_TRUE(r[1].location.has_value());
  EXPECT_EQ(r[1].location->file, "libs/base/rt/pool.h");
}

TEST_F(PanicTest, WrappingHookRunsBeforeThePreviousOne) {
  std::vector<std::string> order;
  set_panic_hook([&](const PanicInfo&) { order.push_back("first"); });
  // Taking the hook out yields the one just installed and leaves the default in place. The wrapper
  // then captures it by value and so carries its own copy to forward to.
  auto first = take_panic_hook();
  set_panic_hook([&, first](const PanicInfo& info) {
    order.push_back("wrapper");
    first(info);
  });
  EXPECT_FALSE(run_reporting_panics([] { panic("p"); }));
  EXPECT_EQ(order, (std::vector<std::string>{"wrapper", "first"}));
}

TEST(Panic, DefaultHookPrintsTheStandardText) {
  // Called for its side effect as well: it leaves the default hook installed, which is the one
  // under test.
  auto previous = take_panic_hook();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(run_reporting_panics([] { panic("no window"); }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  set_panic_hook(previous);
  // The line and column are left out of the comparison, so edits elsewhere in the file don't break
  // it.
  EXPECT_TRUE(err.starts_with("thread 'main' panicked at libs/base/panic_test.cpp:")) << err;
  EXPECT_TRUE(err.ends_with(":\nno window\n")) << err;
}

TEST(PanicDeathTest, PanicInsideTheHookAborts) {
  // A fork of a process with threads can hang in the child: run the statement in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The panic "first" enters the hook, whose own panic "again" finds the thread's flag set, prints
  // the matched text and aborts. The hook is installed in the child process only, so nothing needs
  // restoring here.
  EXPECT_DEATH(
      {
        set_panic_hook([](const PanicInfo&) { panic("again"); });
        panic("first");
      },
      "panicked while processing panic: again");
}

}  // namespace
}  // namespace velloran::base
