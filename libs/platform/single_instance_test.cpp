/*
 * Plays both the running instance and the later starts inside one process, over real sockets and
 * lock files in temporary folders. The first claim on a folder starts a listening thread that puts
 * notices into an Inbox; further claims on that folder find the lock taken and send their notice
 * over the socket. An Inbox has to outlive the instance that writes to it, so the tests declare it
 * first. Stale sockets, malformed peers, long paths, a silent lock holder and the choice of
 * runtime folder are covered too.
 */
#include "platform/single_instance.h"

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/testing/temp_dir.h"
#include "platform/file_lock.h"
#include "platform/testing/scoped_env.h"

namespace velloran::platform {
namespace {

namespace fs = std::filesystem;

// The notices the running instance received.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<InstanceNotice> notices;

  // The returned function keeps a pointer to this Inbox and runs on the listening thread, hence
  // the mutex.
  SingleInstance::OnNotice sink() {
    return [this](InstanceNotice n) {
      std::lock_guard lock(mu);
      notices.push_back(std::move(n));
      cv.notify_all();
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while the listening thread
  // goes on adding.
  std::vector<InstanceNotice> all() {
    std::lock_guard lock(mu);
    return notices;
  }
};

// Claims the folder as the running instance; null when the claim failed or was handed over to
// another instance.
std::unique_ptr<SingleInstance> first(const fs::path& folder, Inbox& inbox) {
  auto claim = SingleInstance::claim(folder, "app.test", {}, inbox.sink());
  EXPECT_TRUE(claim) << (claim ? "" : claim.error());
  if (!claim || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*claim)) return nullptr;
  return std::move(std::get<std::unique_ptr<SingleInstance>>(*claim));
}

// The callback does nothing because a claim that is handed over never listens. If this claim
// became the instance instead, the result is false and the instance ends on return.
bool hands_over(const fs::path& folder, const InstanceNotice& notice) {
  auto claim = SingleInstance::claim(folder, "app.test", notice, [](InstanceNotice) {});
  EXPECT_TRUE(claim) << (claim ? "" : claim.error());
  return claim && std::holds_alternative<HandedOver>(*claim);
}

TEST(SingleInstance, LaterStartsHandTheirArgumentsToTheFirstAndTheFolderIsFreedAtTheEnd) {
  base::testing::TempDir tmp;
  const fs::path folder = tmp.path() / "run" / "user";  // created when missing
  Inbox inbox;
  auto running = first(folder, inbox);
  ASSERT_TRUE(running);
  EXPECT_TRUE(fs::is_socket(folder / "app.test.sock"));
  EXPECT_EQ(fs::status(folder / "app.test.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Arguments as the command line had them: spaces, quotes, "&", an empty one, bytes that are
  // not UTF-8. The later start returns only once the running instance took the notice.
  const std::vector<InstanceNotice> sent = {
      {{"/usr/bin/velloran", "a b", "\"q\" & 'r'", "", "\xff\xfe"}, "/home/u/some folder"},
      {{"/usr/bin/velloran"}, ""},
  };
  for (const auto& n : sent) EXPECT_TRUE(hands_over(folder, n));
  // The order is certain: the acknowledgement is sent after the callback returns, so the first
  // notice is stored before the second start begins.
  EXPECT_EQ(inbox.all(), sent);

  // Destroying the instance joins its thread and unlinks the socket before the lock is released.
  running.reset();
  EXPECT_FALSE(fs::exists(folder / "app.test.sock"));
  Inbox next;
  EXPECT_TRUE(first(folder, next)) << "the folder is free again once the first instance ends";
}

// Binding to a path that already exists fails, so the claim has to unlink the leftover, whatever
// kind of file it is, once it holds the lock.
TEST(SingleInstance, WhatACrashedRunLeftAtTheSocketPathIsReplaced) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> leftovers = {
      {"a socket nobody listens on",
       [](const fs::path& p) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
         // A failed ASSERT here leaves only the lambda, not the test.
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);  // the file stays: the run "crashed" before removing it
       }},
      {"a plain file", [](const fs::path& p) { std::ofstream(p) << "junk"; }},
  };
  for (const auto& [what, make] : leftovers) {
    SCOPED_TRACE(what);
    base::testing::TempDir tmp;
    make(tmp.path() / "app.test.sock");
    Inbox inbox;
    auto running = first(tmp.path(), inbox);
    ASSERT_TRUE(running);
    EXPECT_TRUE(hands_over(tmp.path(), {{"x"}, "/"}));
    EXPECT_EQ(inbox.all().size(), 1u);
  }
}

TEST(SingleInstance, TheRunningInstanceSurvivesABadPeerAndServesTheNextStart) {
  base::testing::TempDir tmp;
  Inbox inbox;
  auto running = first(tmp.path(), inbox);
  // "hello world" fails on the magic, since its first four bytes are "hell". The second length
  // reads as 0x7fffffff, far above the limit of 1048576, and is refused before a payload buffer is
  // made. The empty one ends the read at once.
  ASSERT_TRUE(running);
  // Garbage, then an announced payload far beyond the limit, then a connection closed at once.
  for (const std::string& bytes : {std::string("hello world\n"), std::string("VSI1\xff\xff\xff\x7f", 8), std::string()}) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (tmp.path() / "app.test.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(s, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(s);
  }
  // One thread serves connections in turn, so this start is answered only after the three bad ones
  // are dealt with.
  EXPECT_TRUE(hands_over(tmp.path(), {{"after"}, "/"}));
  ASSERT_EQ(inbox.all().size(), 1u);
  EXPECT_EQ(inbox.all()[0].args, std::vector<std::string>{"after"});
}

TEST(SingleInstance, AFolderWithALongPathStillWorks) {
  base::testing::TempDir tmp;
  // Both bind and connect go through the folder's descriptor under /proc/self/fd, so the length of
  // the folder's path does not count.
  const fs::path folder = tmp.path() / std::string(120, 'd');  // beyond a socket address's 107 bytes
  Inbox inbox;
  auto running = first(folder, inbox);
  ASSERT_TRUE(running);
  EXPECT_TRUE(hands_over(folder, {{"long"}, "/"}));
  EXPECT_EQ(inbox.all().size(), 1u);
}

TEST(SingleInstance, AnInstanceThatHoldsTheLockButNeverListensIsAnErrorAfterTheWait) {
  base::testing::TempDir tmp;
  auto lock = FileLock::open(tmp.path() / "app.test.lock");
  ASSERT_TRUE(lock);
  // The lock must conflict between two opens within one process, or the claim below would succeed.
  ASSERT_EQ(lock->try_lock(), true);
  // No socket file exists, so each connect finds nobody and the claim retries every 50 ms until
  // the 200 ms are over.
  auto claim = SingleInstance::claim(tmp.path(), "app.test", {}, [](InstanceNotice) {}, 200);
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "another instance is running but does not answer");
}

TEST(SingleInstance, RuntimeFolderComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> runtime, cache, home;
    std::optional<std::string> expected;
  };
  // Only a value starting with "/" counts: "relative" falls through to the cache folder, and empty
  // values are treated like unset ones. Only the home folder gets ".cache" appended.
  const std::vector<Case> cases = {
      {"/run/user/7", "/c", "/h", "/run/user/7"},
      {"relative", "/c", "/h", "/c"},
      {std::nullopt, std::nullopt, "/h", "/h/.cache"},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", c.runtime).set("XDG_CACHE_HOME", c.cache).set("HOME", c.home);
    const auto dir = user_runtime_dir();
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.expected);
  }
}

}  // namespace
}  // namespace velloran::platform
