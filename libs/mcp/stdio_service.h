// The MCP service over a pair of byte streams (standard input and output): one JSON-RPC
// message per line in, one per line out. Requests are answered concurrently by a pool of
// workers; every answer goes out whole through one writer, so lines never interleave.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "mcp/session.h"

namespace velloran::mcp {

struct StdioOptions {
  std::size_t workers = 0;                       // 0: TaskPool::default_threads()
  std::size_t max_waiting = 64;                  // requests read ahead of the workers
  std::size_t max_line_bytes = 16 * 1024 * 1024;  // a longer line is answered with a parse error
};

// Serves `session` until the input ends, then waits for the answers under way and returns.
// Fails when the input ends before the client opened the session with `initialize`, or when
// reading fails.
base::Result<void, std::string> serve_stdio(Session& session, int in_fd, int out_fd, const StdioOptions& options = {});

}  // namespace velloran::mcp
