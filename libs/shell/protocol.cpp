/*
 * Turns a request path into an open file or a refusal, and holds the URL and descriptor helpers
 * around that. A request goes through a fixed order: cut the query, decode once, resolve to the
 * canonical path, check the scope, open, then inspect the open descriptor. Scope, open and media
 * type all use the same resolved path; checking before resolving would judge a link or "/../" by
 * its spelling. The descriptor moves into the response, which then owns it.
 */
#include "shell/protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"
#include "shell/acl.h"

namespace velloran::shell {

std::string app_page_url(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, page);
}

bool is_app_page(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  const std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: for "%2" the index is 0 and the size 2, so 2 >= 2 refuses it, while
    // "%2F" has size 3 and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The output is not scanned again, so "%2525" becomes
    // "%25" and not "%".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string_view media_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"apng", "image/apng"},   {"avif", "image/avif"},  {"bmp", "image/bmp"},        {"gif", "image/gif"},
      {"ico", "image/x-icon"},  {"jpeg", "image/jpeg"},  {"jpg", "image/jpeg"},       {"png", "image/png"},
      {"svg", "image/svg+xml"}, {"tif", "image/tiff"},   {"tiff", "image/tiff"},      {"webp", "image/webp"},
      {"mp3", "audio/mpeg"},    {"ogg", "audio/ogg"},    {"wav", "audio/wav"},        {"mp4", "video/mp4"},
      {"webm", "video/webm"},   {"pdf", "application/pdf"}, {"txt", "text/plain"},    {"css", "text/css"},
  }};
  const auto dot = file_name.rfind('.');
  // A slash after the last dot means the dot belongs to a folder, as in "a.b/c", and the file
  // itself has no extension.
  if (dot == std::string_view::npos || file_name.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  std::string ext(file_name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

namespace {

AssetResponse refuse(int status, std::string why) {
  AssetResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(why);
  return r;
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const std::string& p) {
    const auto g = Glob::compile(p);
    return g && g->matches(text);
  });
}

}  // namespace

AssetResponse serve_asset_request(std::string_view url_path, const std::vector<std::string>& scope_allow,
                                  const std::vector<std::string>& scope_deny) {
  // The cut comes before decoding, so a "%3F" in the path stays part of the file name.
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  auto decoded = percent_decode(url_path);
  if (!decoded) return refuse(400, "malformed path");
  // c_str() would end at the NUL when the file is opened, so the name opened could differ from the
  // one checked.
  if (decoded->find('\0') != std::string::npos) return refuse(400, "path contains a NUL character");
  // "/%2Fhome%2Fa.png" and "/home/a.png" both name "/home/a.png".
  std::string path = *decoded;
  while (path.starts_with("//")) path.erase(0, 1);
  if (!path.starts_with('/')) path.insert(0, "/");

  const auto canonical = platform::canonical_path(path);
  if (!canonical) return refuse(404, fmt::format("not found: {}", path));
  const std::string real = canonical->string();
  if (!matches_any(scope_allow, real) || matches_any(scope_deny, real)) {
    return refuse(403, fmt::format("path outside the asset scope: {}", path));
  }
  // O_NONBLOCK: opening a FIFO must not hang the request; only regular files are served.
  FileDescriptor fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return refuse(404, fmt::format("cannot read: {}", path));
  struct stat st {};
  // The check asks the open descriptor and not the path, so it holds for the very file that will
  // be read, even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(404, fmt::format("not a file: {}", path));
  // The flag was needed only for the open; the reader gets an ordinary blocking descriptor.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  AssetResponse r;
  r.status = 200;
  // Taken from the resolved name, so a link gets the type of its target.
  r.content_type = std::string(media_type_for(real));
  r.file = std::move(fd);
  r.size = static_cast<std::uint64_t>(st.st_size);
  return r;
}

}  // namespace velloran::shell
