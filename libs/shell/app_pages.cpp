/*
 * Answers a request in one pass: the path is decoded and normalised to a key, the assets are
 * probed for that key and its fallbacks, and the media type and policy are then derived from the
 * key that was found. Because they use the found key and not the requested path, an in-page route
 * that falls back to the start page gets that page's type and hashes. Nothing is kept between
 * calls.
 */
#include "shell/app_pages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "shell/protocol.h"

namespace velloran::shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// Each suffix includes its dot, so the order of the table does not matter: "/a.mjs" does not end
// with ".js". Only the comparison ignores case.
std::string_view app_media_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
  }};
  const std::string k = lower(key);
  for (const auto& [ext, type] : kTypes) {
    if (k.ends_with(ext)) return type;
  }
  // The fallback gets the key in its original spelling, not the lowered copy.
  return media_type_for(key);
}

std::string policy_with_hashes(std::string_view csp, const Assets& assets, std::string_view page) {
  const std::vector<CspHashSource> hashes = assets.page_csp_hashes(page);
  std::string out;
  std::size_t start = 0;
  // With "<=", a policy ending in ";" gives one last empty piece, which is skipped. The last piece
  // sets start to size + 1, which ends the loop.
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    const std::string_view directive = trim(csp.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    std::string text(directive);
    // The whole name is compared, so "script-src-elem" gets no hashes. Without a blank,
    // find_first_of gives npos and the whole directive is the name.
    const std::string name = lower(directive.substr(0, directive.find_first_of(" \t")));
    const auto kind = name == "script-src" ? std::optional(CspHashSource::Kind::Script)
                      : name == "style-src" ? std::optional(CspHashSource::Kind::Style)
                                            : std::nullopt;
    if (kind) {
      for (const auto& h : hashes) {
        if (h.kind == *kind) (text += ' ') += h.source;
      }
    }
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

PageResponse serve_app_page(const Assets& assets, std::string_view path, std::string_view csp, bool add_hashes) {
  std::string key;
  if (auto decoded = percent_decode(path)) {
    key = std::move(*decoded);
    // Decoding came first, so "%2F" counts as a slash here. "/" becomes empty and then
    // "index.html".
    if (key.ends_with('/')) key.pop_back();
    while (key.starts_with('/')) key.erase(0, 1);
    if (key.empty()) key = "index.html";
    key.insert(0, "/");
  } else {
    key = "/index.html";  // a malformed address names no file
  }

  PageResponse r;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto body = assets.get_asset(candidate)) {
      r.key = candidate;
      r.body = std::move(*body);
      break;
    }
  }
  // An empty key can only mean that nothing was found, since each candidate starts with "/".
  if (r.key.empty()) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "the application's start page is missing";
    return r;
  }
  r.content_type = std::string(app_media_type(r.key));
  if (r.content_type.starts_with("text/html") && !csp.empty()) {
    r.csp = add_hashes ? policy_with_hashes(csp, assets, r.key) : std::string(csp);
  }
  return r;
}

}  // namespace velloran::shell
