// Serving the application's own pages from its compiled-in assets: which stored file a request
// path names (with the fallbacks that give in-page routes the start page), its media type, and
// the content security policy sent with a page, with the page's script and style hash sources
// added to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.h"

namespace velloran::shell {

struct PageResponse {
  int status = 200;
  std::string key;  // the stored file served
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // for HTML pages: the "Content-Security-Policy" header
};

// Answers a request for `path` (the URL's path, percent-encoded, without query or fragment).
// The key is the decoded path without one trailing "/" ("" means "index.html"), with a leading
// "/". Tried in order: the key, the key + ".html", the key + "/index.html", then "/index.html",
// so an address that names no file gets the start page. 404 only when not even that is stored.
// An HTML page gets `csp` with its hash sources when `add_hashes` is set (an empty `csp`: no
// header).
PageResponse serve_app_page(const Assets& assets, std::string_view path, std::string_view csp, bool add_hashes);

// The policy with `page`'s hash sources appended: script sources to "script-src", style
// sources to "style-src". A directive the policy lacks is not created. Directives are rejoined
// with "; ".
std::string policy_with_hashes(std::string_view csp, const Assets& assets, std::string_view page);

// The media type of a served file by its extension.
std::string_view app_media_type(std::string_view key);

}  // namespace velloran::shell
