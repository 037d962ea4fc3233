/*
 * Tests the updater plugin end to end against a loopback HTTP server and signatures made by the
 * real minisign program. Each test signs a small shell script, publishes it and a manifest through
 * the server, starts an app configured with that manifest's address, and calls the plugin's
 * commands as a window would. The script writes a mark file in the fixture's temporary folder, so
 * the mark's presence tells whether the installer ran. The order within a test matters: files must
 * be served before the app checks, and the rid that a check answers is what the later commands
 * take.
 */
#include "shell/plugins/updater.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "base/unicode.h"
#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

using base::Json;
namespace fs = std::filesystem;

// A loopback HTTP server that answers GET requests from a table of paths (404 for others).
class LoopbackServer {
 public:
  // The address starts zeroed, so the port is 0 and the kernel picks a free one; getsockname then
  // reads back which. The thread starts last, once the socket listens and the port is known.
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The flag is set before the socket is shut down, so that when accept fails the loop sees the
    // flag and ends.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    // Read without the lock: after the join no other thread is left that could add to the list.
    for (const int c : held_) ::close(c);
  }

  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  void put(const std::string& path, std::string body) {
    // The tests add files while the server thread may be answering, so both sides take the same
    // mutex.
    std::lock_guard lock(mu_);
    files_[path] = std::move(body);
  }
  // Answers `path` with its headers and the first bytes of a long body, then sends nothing more.
  void stall(const std::string& path) {
    std::lock_guard lock(mu_);
    stalled_.insert(path);
  }

 private:
  // Serves one connection at a time, and one request per connection. Only the request line is
  // used: "GET /i HTTP/1.1" gives the path "/i".
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      // One read may bring only part of the request, so bytes are gathered until the blank line
      // that ends the headers. A client that closes early ends the loop too; if it sent nothing
      // the path is empty, which no table entry matches, and the answer is 404.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::istringstream line(request);
      std::string method, path;
      line >> method >> path;
      std::string answer;
      {
        // The answer is built as a copy under the lock and written after its release, so a slow
        // client cannot block put() or stall().
        std::lock_guard lock(mu_);
        if (stalled_.contains(path)) {
          // The header promises 1000000 bytes and 11 follow, so the client has to keep waiting for
          // the rest.
          const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst bytes";
          (void)!::write(c, start.data(), start.size());
          held_.push_back(c);  // open, and silent, until the server ends
          // Skips the close at the loop's end; the descriptor now belongs to held_ and the server
          // can go on to the next connection.
          continue;
        }
        const auto it = files_.find(path);
        answer = it == files_.end()
                     ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                     : fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                   it->second.size(), it->second);
      }
      // A write may take only part of a large answer, such as the 3 MiB installer, so the loop
      // resumes at the first unsent byte.
      for (std::size_t done = 0; done < answer.size();) {
        const ssize_t n = ::write(c, answer.data() + done, answer.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while the server thread reads it.
  std::atomic<bool> stop_ = false;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::set<std::string> stalled_;
  std::vector<int> held_;
  std::thread thread_;
};

// A file that does not exist reads as the empty string, so comparing a missing mark with "ran\n"
// fails as a plain mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Error output is merged into the captured text so that the exception shows why the command
// failed. Throwing ends the test at once, before it could go on with a missing key or signature.
void run(const std::string& command) {
  int code = -1;
  const std::string out = base::testing::run_command(command + " 2>&1", &code);
  if (code != 0) throw std::runtime_error(command + ": " + out);
}

// Key pairs and signatures made by the minisign program.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell prints the program's path when it finds it and nothing otherwise. On CI a missing
    // minisign is a failure, because a skip there would let the signature checks go unrun
    // unnoticed; elsewhere the tests are skipped.
    if (base::testing::run_command("command -v minisign").empty()) {
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
        FAIL() << "minisign is missing: run scripts/bootstrap";
      }
      GTEST_SKIP() << "minisign is missing: run scripts/bootstrap";
    }
    // Both pairs are made the same way; what sets them apart is that running() configures only
    // trusted.pub. -W makes keys without a password, so no step waits for input.
    for (const char* k : {"trusted", "other"}) {
      run(fmt::format("minisign -G -W -p '{}' -s '{}'", (dir_ / k).string() + ".pub", (dir_ / k).string() + ".key"));
    }
  }

  // Signs `file` with `key` ("trusted" or "other") and the trusted comment the release steps
  // give for `version`, or `comment`; answers the signature file's text.
  std::string sign(const fs::path& file, const std::string& key, const std::string& version = "0.0.46",
                   bool legacy = false, std::optional<std::string> comment = std::nullopt) {
    // With the default version this gives "velloran 0.0.46 velloran-0.0.46.sh", where the version
    // stands once as a word of its own and once inside a file name.
    const std::string trusted = comment.value_or(fmt::format("velloran {} velloran-{}.sh", version, version));
    run(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}'", legacy ? "-l" : "", (dir_ / key).string() + ".key",
                    file.string(), file.string() + ".minisig", trusted));
    return read_file(file.string() + ".minisig");
  }

  // The installer: a script that leaves a mark when it runs.
  std::string installer(const std::string& mark) {
    // The mark's full path is written into the script, so each mark name gives different bytes and
    // therefore needs its own signature.
    return fmt::format("#!/bin/sh\necho ran > '{}'\n", (dir_ / mark).string());
  }

  // Starts an app of version 0.0.45 with one window, "main", and a single manifest endpoint. The
  // manifest's default 0.0.46 is thus the next version up. The settings are fixed when the app is
  // built, so a test that needs another endpoint starts another app.
  testing::RunningApp running(const std::string& endpoint) {
    BuiltInContext ctx;
    WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    ctx.config.windows = {main};
    ctx.package.version = {0, 0, 45, "", ""};
    // The same setting path the program fills from its built-in configuration.
    ctx.config.plugins["updater"] = Json{{"endpoints", {endpoint}},
                                         {"pubkey", base::base64_encode(read_file(dir_ / "trusted.pub"))}};
    // The four updater commands are each granted to "main", the one window configured above.
    const CommandGrant grant{GrantOrigin{}, {"main"}, {}, std::nullopt};
    for (const char* c : {"check", "download", "download_and_install", "install"}) {
      ctx.permissions.allowed_commands[std::string("plugin:updater|") + c] = {grant};
    }
    Builder b;
    b.plugin(make_updater_plugin());
    return testing::RunningApp(std::move(b), std::move(ctx));
  }

  // The fixture is made anew for each test, so keys, marks and served files do not carry over from
  // one test to the next.
  base::testing::TempDir dir_;
  LoopbackServer server_;
};

// Builds a manifest with one platform entry, for the machine the test runs on. The signature is
// the whole text of the .minisig file, encoded as base64; an empty one leaves the key out, which
// makes the update unsigned.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  Json entry = {{"url", url}};
  if (!signature.empty()) entry["signature"] = base::base64_encode(signature);
  return Json{{"version", version}, {"notes", "fixes"}, {"pub_date", "2026-12-18T00:00:00Z"},
              {"platforms", {{updater_target(), entry}}}}
      .dump();
}

// Walks a table of good and bad updates through check and, where that succeeds,
// download_and_install. A bad case must answer its error and leave no mark; a good one must leave
// the mark.
TEST_F(UpdaterTest, OnlyAnInstallerWhoseSignatureVerifiesRuns) {
  struct Case {
    std::string name;
    // Makes the served files for the case and answers the manifest's text.
    std::function<std::string(const std::string& mark)> prepare;
    std::string error;  // empty: the installer runs
  };
  // Serves the same bytes that it signs and returns the signature text. A case that wants a
  // mismatch changes the served file or the signature afterwards.
  const auto signed_installer = [&](const std::string& mark, const std::string& key, const std::string& version = "0.0.46",
                                    bool legacy = false, std::optional<std::string> comment = std::nullopt) {
    const fs::path file = dir_ / (mark + ".run");
    const std::string bytes = installer(mark);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // minisign reads it below.
    std::ofstream(file) << bytes;
    server_.put("/" + mark, bytes);
    return sign(file, key, version, legacy, comment);
  };
  const std::vector<Case> cases = {
      {"valid", [&](const std::string& m) { return manifest("0.0.46", server_.url("/" + m), signed_installer(m, "trusted")); }, ""},
      {"valid, legacy form",
       [&](const std::string& m) {
         // The manifest says "v0.1.0" while the comment is signed for "0.1.0", so this case also
         // needs the leading v to be disregarded when the two are compared.
         return manifest("v0.1.0", server_.url("/" + m), signed_installer(m, "trusted", "0.1.0", true));
       },
       ""},
      {"an older installer, validly signed, offered as a newer version",
       [&](const std::string& m) { return manifest("99.0.0", server_.url("/" + m), signed_installer(m, "trusted", "0.0.46")); },
       "the update's signature does not verify: the signature's trusted comment does not name version 99.0.0"},
      {"the version only inside a word of the comment",
       [&](const std::string& m) {
         return manifest("0.0.46", server_.url("/" + m),
                         signed_installer(m, "trusted", "0.0.46", false, "velloran-0.0.46.sh"));
       },
       "the update's signature does not verify: the signature's trusted comment does not name version 0.0.46"},
      {"no comment naming a version",
       [&](const std::string& m) {
         return manifest("0.0.46", server_.url("/" + m), signed_installer(m, "trusted", "0.0.46", false, "timestamp:1"));
       },
       "the update's signature does not verify: the signature's trusted comment does not name version 0.0.46"},
      {"tampered file",
       [&](const std::string& m) {
         // The order matters: the original is signed and served first, then the served copy is
         // replaced by one with an extra line. The signature and its comment stay genuine, so only
         // the comparison with the downloaded bytes can refuse it.
         const std::string sig = signed_installer(m, "trusted");
         server_.put("/" + m, installer(m) + "echo more\n");
         return manifest("0.0.46", server_.url("/" + m), sig);
       },
       "the installer's signature does not verify: the signature does not match the file"},
      {"tampered trusted comment",
       [&](const std::string& m) {
         std::string sig = signed_installer(m, "trusted");
         // Both texts are 15 characters long. The manifest offers 9.9.99 as well, so the edited
         // comment does name the offered version, and the case is left to the signature over the
         // comment.
         sig.replace(sig.find("velloran 0.0.46"), 15, "velloran 9.9.99");
         return manifest("9.9.99", server_.url("/" + m), sig);
       },
       "the update's signature does not verify: the trusted comment does not match its signature"},
      {"wrong key", [&](const std::string& m) { return manifest("0.0.46", server_.url("/" + m), signed_installer(m, "other")); },
       "the update's signature does not verify: the signature was made with another key than the trusted one"},
      {"unsigned",
       [&](const std::string& m) {
         // Called only to serve the installer; its signature is dropped, so the file is there to
         // download but the manifest carries no proof for it.
         signed_installer(m, "trusted");
         return manifest("0.0.46", server_.url("/" + m), "");
       },
       "the update is not signed"},
      {"manifest not JSON", [&](const std::string&) { return std::string("<html>502 Bad Gateway</html>"); },
       "the update manifest is not JSON"},
      // The answer quotes no raw byte: it is valid text.
      {"manifest with a byte that is not UTF-8", [&](const std::string&) { return std::string("{\"version\": \"\xff\"}"); },
       "the update manifest is not JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at "
       "line 1 column 14"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A name of its own per case, such as "mark3", so that a mark left by an earlier good case
    // cannot be taken for this one's.
    const std::string mark = fmt::format("mark{}", i);
    const std::string endpoint = fmt::format("/updater/{}/latest.json", i);
    server_.put(endpoint, c.prepare(mark));
    auto r = running(server_.url(endpoint));

    const auto checked = r.call("plugin:updater|check");
    // Some cases fail at the check and others only after the download. This holds the answer of
    // the last command that was called, so one set of expectations serves both.
    InvokeResponse last = checked;
    if (checked.ok) {
      const Json info = std::get<Json>(checked.body);
      ASSERT_TRUE(info.is_object()) << c.name << ": " << info;
      EXPECT_EQ(info["currentVersion"], "0.0.45") << c.name;
      last = r.call("plugin:updater|download_and_install", {{"rid", info["rid"]}});
    }
    if (c.error.empty()) {
      EXPECT_TRUE(last.ok) << c.name << ": " << std::get<Json>(last.body);
      // The mark is read as soon as the call answers, so the installer must have finished by then.
      // The newline comes from echo.
      EXPECT_EQ(read_file(dir_ / mark), "ran\n") << c.name;
    } else {
      EXPECT_FALSE(last.ok) << c.name;
      const std::string text = std::get<Json>(last.body).get<std::string>();
      // Only the beginning is compared, since an error may go on with details such as the JSON
      // parser's message.
      EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
      EXPECT_TRUE(base::is_valid_utf8(text)) << c.name;
      EXPECT_FALSE(fs::exists(dir_ / mark)) << c.name << ": an installer that did not verify ran";
    }
  }
}

// Covers the decisions around the signature check: which versions are offered, that install needs
// a finished download, and which endpoints are accepted.
TEST_F(UpdaterTest, OffersOnlyANewerVersionAndInstallsOnlyWhatWasVerified) {
  const fs::path file = dir_ / "i.run";
  std::ofstream(file) << installer("mark");
  server_.put("/i", installer("mark"));
  const std::string sig = sign(file, "trusted");

  // The program is 0.0.45, so these are the same version, a lower one, and a pre-release, which
  // semantic versioning orders before its release. Each must answer null as a success, not as an
  // error.
  for (const char* version : {"0.0.45", "0.0.44", "0.0.45-rc.1"}) {
    server_.put("/old.json", manifest(version, server_.url("/i"), sig));
    auto r = running(server_.url("/old.json"));
    const auto answer = r.call("plugin:updater|check");
    EXPECT_TRUE(answer.ok) << version;
    EXPECT_EQ(std::get<Json>(answer.body), Json(nullptr)) << version;
  }

  server_.put("/new.json", manifest("0.0.46", server_.url("/i"), sig));
  auto r = running(server_.url("/new.json"));
  const Json info = std::get<Json>(r.call("plugin:updater|check").body);
  ASSERT_TRUE(info.is_object()) << info;
  EXPECT_EQ(info["version"], "0.0.46");
  EXPECT_EQ(info["body"], "fixes");
  // Installing before a verified download runs nothing.
  const auto early = r.call("plugin:updater|install", {{"rid", info["rid"]}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(std::get<Json>(early.body), "the update has not been downloaded and verified");
  EXPECT_FALSE(fs::exists(dir_ / "mark"));
  EXPECT_TRUE(r.call("plugin:updater|download", {{"rid", info["rid"]}}).ok);
  EXPECT_TRUE(r.call("plugin:updater|install", {{"rid", info["rid"]}}).ok);
  EXPECT_TRUE(fs::exists(dir_ / "mark"));
  // No check handed out this rid, so there is no update behind it to install.
  EXPECT_FALSE(r.call("plugin:updater|install", {{"rid", 999}}).ok);

  // Plain http is for the loopback host only; a missing endpoint is an error, not "no update".
  for (const std::string endpoint : {"http://example.com/updater/latest.json", "ftp://127.0.0.1/latest.json"}) {
    auto far = running(endpoint);
    const auto refused = far.call("plugin:updater|check");
    EXPECT_FALSE(refused.ok) << endpoint;
    EXPECT_EQ(std::get<Json>(refused.body), Json(fmt::format("`{}` is not an https address", endpoint)));
  }
  auto gone = running(server_.url("/missing.json"));
  EXPECT_FALSE(gone.call("plugin:updater|check").ok);
}

TEST_F(UpdaterTest, TheDownloadReportsItsProgressAndEndsWithinItsTimeLimit) {
  const fs::path file = dir_ / "big.run";
  // The added line starts with "#", so the shell skips it: the script still only writes its mark,
  // but 3 MiB of padding make the download large enough to report progress on.
  const std::string bytes = installer("mark") + "# " + std::string(3u << 20, 'x') + "\n";
  std::ofstream(file) << bytes;
  server_.put("/big", bytes);
  server_.put("/big.json", manifest("0.0.46", server_.url("/big"), sign(file, "trusted")));
  auto r = running(server_.url("/big.json"));
  const Json info = std::get<Json>(r.call("plugin:updater|check").body);
  ASSERT_TRUE(info.is_object()) << info;
  ASSERT_TRUE(r.call("plugin:updater|download", {{"rid", info["rid"]}, {"onEvent", "__CHANNEL__:7"}}).ok);
  // Started with the length, progress that adds up to it, then Finished, all on channel 7 of the
  // calling window.
  const auto messages = r.backend().channel_messages("main");
  // At least Started, one Progress and Finished. This must be an ASSERT, because front() and
  // back() below need a message to exist.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front().second, (Json{{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}}));
  EXPECT_EQ(messages.back().second, (Json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  // The bounds leave out the first and last messages. The chunk sizes are summed and not compared
  // one by one, because how the bytes are split depends on timing.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i].second["event"], "Progress");
    received += messages[i].second["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, bytes.size());
  for (const auto& [channel, message] : messages) EXPECT_EQ(channel, 7u);
  EXPECT_FALSE(r.call("plugin:updater|download", {{"rid", info["rid"]}, {"onEvent", 7}}).ok) << "not a channel";

  // A server that stops sending mid-way: the download ends with the time limit it was given.
  server_.stall("/stalled");
  // The signature is that of the big installer. Its trusted comment can be checked without the
  // file, so the check succeeds and the stall is met only during the download.
  server_.put("/stalled.json", manifest("0.0.46", server_.url("/stalled"), sign(file, "trusted")));
  auto s = running(server_.url("/stalled.json"));
  const Json stalled = std::get<Json>(s.call("plugin:updater|check").body);
  ASSERT_TRUE(stalled.is_object()) << stalled;
  // 500 ms is far below the 30 seconds allowed without a byte, so it is the given limit that ends
  // this download.
  const auto ended = s.call("plugin:updater|download_and_install", {{"rid", stalled["rid"]}, {"timeout", 500}});
  EXPECT_FALSE(ended.ok);
  EXPECT_NE(std::get<Json>(ended.body).get<std::string>().find("timed out"), std::string::npos)
      << std::get<Json>(ended.body);
  // The earlier download was never installed and this one never completed, so no step of the test
  // may have produced the mark.
  EXPECT_FALSE(fs::exists(dir_ / "mark"));
}

}  // namespace
}  // namespace velloran::shell
