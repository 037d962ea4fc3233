// The shell's custom protocols and how pages address them.
//
// Pages of the application are served under "velloran://localhost/", local files under
// "asset://localhost/<percent-encoded absolute path>", and the command bridge answers under
// "ipc://localhost/<command>". The content security policy also names the pseudo-hosts
// "asset.localhost" and "ipc.localhost" over http and https, the form under which an engine that
// cannot register schemes of its own reaches the same protocols; the scheme sources "asset:" and
// "ipc:" cover ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloran::shell {

inline constexpr std::string_view kAppScheme = "velloran";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kProtocolHost = "localhost";
inline constexpr std::string_view kAppOrigin = "velloran://localhost";
inline constexpr std::string_view kAssetPseudoHost = "asset.localhost";
inline constexpr std::string_view kIpcPseudoHost = "ipc.localhost";

// The URL of a page of the application's own assets: "velloran://localhost/index.html".
std::string app_page_url(std::string_view page);

// Whether a page URL or origin is one of the application's own: exactly the scheme and host of
// kAppOrigin, followed by nothing or by a path, query or fragment.
bool is_app_page(std::string_view url);

// An open file, closed when released.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The policy of every asset response: a file of the disk shown as a page of its own (an SVG
// image, an HTML attachment) runs no script and has an origin of its own, so it can reach
// neither the bridge nor another file.
inline constexpr std::string_view kAssetContentSecurityPolicy = "sandbox";

// The answer to one request of the asset protocol. On 200 the file is open for reading from
// its start and `size` is its length; otherwise `body` says why. `headers` go with every answer.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  FileDescriptor file;
  std::uint64_t size = 0;
  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Security-Policy", std::string(kAssetContentSecurityPolicy)}};
};

// Serves the asset protocol for the path part of a request URL: percent-decoded, it names an
// absolute file path. 400 for a malformed or NUL-carrying path, 403 for a path outside the
// scope (allow patterns matched, deny patterns not, against the canonical path), 404 for
// anything that is not a readable regular file (directories included: there is no listing).
AssetResponse serve_asset_request(std::string_view url_path, const std::vector<std::string>& scope_allow,
                                  const std::vector<std::string>& scope_deny);

// The media type for a file name by its extension; "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view file_name);

// Percent-decodes URL text; nullopt for a "%" not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace velloran::shell
