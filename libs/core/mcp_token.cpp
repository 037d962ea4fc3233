/*
 * Draws a random hexadecimal token, stores it in a private file and hands the stored text back on
 * later calls. Both reading functions try the file first and fall back on the same generator; they
 * differ only in which read failures lead to a new token. The generator draws its randomness
 * before it touches the disk, so a failing source leaves folder and file as they were.
 */
#include "core/mcp_token.h"

#include <array>
#include <cstdint>

#include "base/hash.h"
#include "base/random.h"
#include "base/result.h"
#include "base/unicode.h"
#include "core/text_file.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace velloran::core {

namespace fs = std::filesystem;

base::Result<std::string, McpTokenError> generate_mcp_token(const fs::path& data_dir) {
  std::array<std::uint8_t, 32> bytes{};
  if (auto drawn = base::random_bytes(bytes); !drawn) {
    return base::fail(McpTokenError{"random source: " + base::os_error_text(drawn.error()), drawn.error()});
  }
  std::string token = base::to_hex(bytes.data(), bytes.size());

  if (auto made = platform::create_private_dirs(data_dir); !made) {
    return base::fail(McpTokenError{"mkdir " + platform::path_text(data_dir), made.error()});
  }
  const fs::path file = data_dir / kMcpTokenFileName;
  if (auto written = platform::write_private_file(file, token); !written) {
    const auto& e = written.error();
    // Only a failure to create the file is reported with its path; a failure of another step
    // carries just the system's text.
    if (e.step == platform::PrivateWriteError::Step::Create) {
      return base::fail(McpTokenError{"create " + platform::path_text(file), e.error});
    }
    return base::fail(McpTokenError{base::os_error_text(e.error), e.error});
  }
  return token;
}

base::Result<std::string, McpTokenError> load_or_create_mcp_token(const fs::path& data_dir) {
  if (auto text = read_text_file(data_dir / kMcpTokenFileName, kSettingsFileLimits)) {
    const std::string_view token = base::trim(*text);
    if (!token.empty()) return std::string(token);
  }
  return generate_mcp_token(data_dir);
}

base::Result<std::string, McpTokenError> read_or_create_mcp_token(const fs::path& data_dir) {
  const fs::path file = data_dir / kMcpTokenFileName;
  auto text = read_text_file(file, kSettingsFileLimits);
  if (text) {
    const std::string_view token = base::trim(*text);
    if (!token.empty()) return std::string(token);
  } else {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and is reported,
    // not replaced. A status that cannot be determined is not not_found either, and so ends as an
    // error too.
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
      return base::fail(McpTokenError{"read " + platform::path_text(file) + ": " + text.error().detail, std::nullopt});
    }
  }
  return generate_mcp_token(data_dir);
}

}  // namespace velloran::core
