/*
 * Runs serve_stdio from end to end over real files: serve() stores the input, lets the service
 * read to its end and parses each output line as one reply. The service returns only after its
 * workers have finished, so the output is complete when it is read. Workers may answer in any
 * order, so tests look replies up by id and check the total separately. A run that must succeed
 * starts with kInit.
 */
#include "mcp/stdio_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "mcp/server.h"

namespace velloran::mcp {
namespace {

// Its reply, with id 0, is part of every reply count below.
constexpr const char* kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

struct ServeRun {
  base::Result<void, std::string> outcome;
  std::vector<Json> replies;
};

// Feeds `input` to the service from a file and collects every output line.
ServeRun serve(Session& session, const std::string& input, StdioOptions options = {}) {
  base::testing::TempDir dir;
  { std::ofstream(dir / "in") << input; }
  // The temporary stream above closes at the end of its statement, so the whole input is in the
  // file before it is opened here.
  const int in = ::open((dir / "in").c_str(), O_RDONLY);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A regular file reports its end after the last byte, which stops the service. It leaves both
  // descriptors open, so they are closed here.
  ServeRun run{serve_stdio(session, in, out, options), {}};
  ::close(in);
  ::close(out);
  std::ifstream f(dir / "out");
  // Parsing throws on a torn or interleaved line, so this also checks that each line is one whole
  // JSON text.
  for (std::string line; std::getline(f, line);) run.replies.push_back(Json::parse(line));
  return run;
}

// Returns the first match, so a duplicate shows only in the reply count. A missing id marks the
// test as failed but returns null, letting the caller go on.
Json reply_with_id(const ServeRun& run, const Json& id) {
  for (const auto& r : run.replies) {
    if (r["id"] == id) return r;
  }
  ADD_FAILURE() << "no reply for id " << id.dump();
  return nullptr;
}

TEST(StdioService, AnswersEveryRequestOnceAndNothingElse) {
  Session session(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
  const std::string input = std::string(kInit) + "\n" +
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\r\n"
                            "\n"
                            R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n"
                            "not json\n"
                            R"({"jsonrpc":"2.0","id":"p","method":"ping"})";  // no line end at the close
  const ServeRun run = serve(session, input);
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  // The four are initialize, tools/list, the parse error and ping. The notification and the blank
  // line give none, and the last request counts although no line end follows it.
  ASSERT_EQ(run.replies.size(), 4u);
  EXPECT_EQ(reply_with_id(run, 0)["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(reply_with_id(run, 1)["result"]["tools"].size(), 21u);
  EXPECT_EQ(reply_with_id(run, "p")["result"], Json::object());
  EXPECT_EQ(reply_with_id(run, nullptr)["error"]["code"], kParseError);
}

TEST(StdioService, InputEndingBeforeInitializeFails) {
  Session session(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
  // The first run holds only a blank line; the second has its ping answered but still never opens
  // the session. Sharing one session is fine because neither run initializes it.
  for (const std::string input : {"", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"}) {
    EXPECT_FALSE(serve(session, input + "\n").outcome) << input;
  }
}

TEST(StdioService, OverlongLineIsRefusedAndTheNextOnesServed) {
  Session session(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
  StdioOptions options;
  // Longer than kInit and shorter than the line with 1000 letters, so only that line is refused.
  options.max_line_bytes = 300;
  const std::string big = R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"x":")" + std::string(1000, 'a') + "\"}}";
  const ServeRun run = serve(session, std::string(kInit) + "\n" + big + "\n" + R"({"jsonrpc":"2.0","id":6,"method":"ping"})" "\n",
                        options);
  ASSERT_TRUE(run.outcome);
  ASSERT_EQ(run.replies.size(), 3u);
  // The line is discarded before parsing, so its id 5 is never read and the error carries null.
  EXPECT_EQ(reply_with_id(run, nullptr)["error"]["message"], "Parse error: message too large");
  EXPECT_TRUE(reply_with_id(run, 6).contains("result"));
}

TEST(StdioService, DeeplyNestedRequestIsAParseErrorAndTheNextOnesServed) {
  Session session(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
  std::string input = std::string(kInit) + "\n";
  // Nested arrays and nested objects are tried in turn. The lines take roughly 200 KB and 600 KB,
  // well below the default 16 MiB limit, so it is the nesting that gets them refused.
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    std::string params;
    for (int i = 0; i < 100000; ++i) params += open;
    params += "1";
    for (int i = 0; i < 100000; ++i) params += close;
    input += R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_note","arguments":{"path":)" + params + "}}}\n";
  }
  input += R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n";
  const ServeRun run = serve(session, input);
  ASSERT_TRUE(run.outcome) << run.outcome.error();
  ASSERT_EQ(run.replies.size(), 4u);
  const auto parse_errors = std::count_if(run.replies.begin(), run.replies.end(), [](const Json& r) {
    // Both lines carry id 1, but a refused parse answers with null.
    return r.contains("error") && r["error"]["code"] == kParseError && r["id"].is_null();
  });
  EXPECT_EQ(parse_errors, 2);
  EXPECT_EQ(reply_with_id(run, 2)["result"], Json::object());
}

// A handler whose "wait" request finishes only after a "release" request has been answered:
// served one at a time it would never finish.
class Rendezvous : public Handler {
 public:
  RpcResult handle_request(const Request& r) override {
    std::unique_lock lock(mu_);
    if (r.method == "release") {
      // Set under the lock before notifying, so a waiter cannot miss it between its check and its
      // sleep.
      released_ = true;
      cv_.notify_all();
      return Json::object();
    }
    if (r.method == "wait") {
      // Waiting gives up mu_, which lets the release request in. The predicate also covers a
      // release that came first, and the ten seconds turn a hang into a failed test.
      if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; })) {
        return base::fail(RpcError{kInternalError, "never released"});
      }
      return Json("released");
    }
    return Json::object();  // initialize
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(StdioService, RequestsRunConcurrently) {
  Session session(std::make_shared<Rendezvous>());
  // "wait" comes first on purpose: a lone worker would be stuck in it and never reach "release".
  // The default pool has at least four threads.
  const ServeRun run = serve(session, std::string(kInit) + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"wait"})" "\n"
                                     R"({"jsonrpc":"2.0","id":2,"method":"release"})" "\n");
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(reply_with_id(run, 1)["result"], "released");
}

}  // namespace
}  // namespace velloran::mcp
