#include "mcp/stdio_service.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "mcp/task_pool.h"

namespace velloran::mcp {

namespace {

constexpr const char* kTarget = "velloran_mcp::stdio";

// The one writer of the output stream: whole lines, one at a time.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write_line(std::string text) {
    text += '\n';
    std::lock_guard lock(mu_);
    if (broken_) return;
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        broken_ = true;  // the client is gone; the reader sees the end of input soon
        base::log::debug(kTarget, "output closed", {{"error", base::os_error_text(errno)}});
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::mutex mu_;
  bool broken_ = false;
};

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

base::Result<void, std::string> serve_stdio(Session& session, int in_fd, int out_fd, const StdioOptions& options) {
  LineWriter writer(out_fd);
  std::optional<std::string> read_error;
  {
    TaskPool pool(options.workers ? options.workers : TaskPool::default_threads(), options.max_waiting);

    auto handle_line = [&](std::string line) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (blank(line)) return;
      Message message = parse_message(line);
      // initialize is answered before the next line is read, so requests that follow it find
      // the session open; notifications change nothing that needs a worker.
      const bool inline_answer = message.kind != Message::Kind::Request || message.method == "initialize";
      if (inline_answer) {
        if (auto reply = session.handle(message)) writer.write_line(std::move(*reply));
        return;
      }
      auto shared = std::make_shared<Message>(std::move(message));
      pool.submit([&session, &writer, shared] {
        if (auto reply = session.handle(*shared)) writer.write_line(std::move(*reply));
      });
    };

    std::string pending;
    bool discarding = false;  // inside a line longer than the limit
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(in_fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        read_error = "stdio: read failed: " + base::os_error_text(errno);
        break;
      }
      if (n == 0) break;
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        const std::size_t nl = chunk.find('\n');
        const std::string_view part = chunk.substr(0, nl);
        if (!discarding) {
          if (pending.size() + part.size() > options.max_line_bytes) {
            discarding = true;
            pending.clear();
            pending.shrink_to_fit();
          } else {
            pending.append(part);
          }
        }
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        if (discarding) {
          discarding = false;
          writer.write_line(response_text(nullptr, base::fail(RpcError{kParseError, "Parse error: message too large"})));
        } else {
          handle_line(std::move(pending));
          pending.clear();
        }
      }
    }
    if (!read_error && !discarding && !pending.empty()) handle_line(std::move(pending));
  }  // the pool finishes every request under way before the service ends

  if (read_error) return base::fail(std::move(*read_error));
  if (!session.initialized()) return base::fail(std::string("stdio: the input ended before the client initialized the session"));
  return {};
}

}  // namespace velloran::mcp
