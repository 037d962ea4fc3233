// The bearer token of a vault's MCP HTTP server, kept in "mcp_http_token" of the vault's data
// folder: 64 lower-case hexadecimal characters from 32 secure random bytes, readable by the
// owner only. The token is a secret: never log it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.h"

namespace velloran::core {

inline constexpr const char* kMcpTokenFileName = "mcp_http_token";

struct McpTokenError {
  // The display text: "mkdir {folder}", "create {file}", or the system's text of a failed write.
  std::string message;
  std::optional<std::error_code> cause;

  const std::string& to_string() const { return message; }
};

// Makes a new token and writes it as the whole content of the token file (no line end),
// creating the data folder (private) when missing. Replaces any previous token.
base::Result<std::string, McpTokenError> generate_mcp_token(const std::filesystem::path& data_dir);

// The token of the file, stripped of white space at both ends; a new one (as
// generate_mcp_token) when the file is missing, unreadable, not UTF-8 or blank.
base::Result<std::string, McpTokenError> load_or_create_mcp_token(const std::filesystem::path& data_dir);

// For showing the token: the same, except that only a missing or blank file gets a new token. A
// file that exists but cannot be read (permissions, not UTF-8, a folder) is an error, "read
// {file}: {system text}", and keeps its content, so that looking never replaces the token a
// running server holds.
base::Result<std::string, McpTokenError> read_or_create_mcp_token(const std::filesystem::path& data_dir);

}  // namespace velloran::core
