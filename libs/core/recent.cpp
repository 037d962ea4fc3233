/*
 * Stores the list of recent vaults as one JSON file in the app data folder. Loading passes the
 * file's text through parse_recent to recent_list, which accepts an object or a two-element array
 * and fails as a whole on the first wrong value. Saving renders the complete list and writes it
 * over the file. note_vault_opened changes only the list in memory, so its caller has to save it
 * afterwards.
 */
#include "core/recent.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/json.h"
#include "core/text_file.h"
#include "core/vault.h"

namespace velloran::core {

namespace {

constexpr const char* kRecentFileName = "recent.json";

VaultError json_error(const base::JsonError& e) { return VaultError::json(e.to_string()); }

base::Result<std::vector<std::string>, base::JsonError> read_paths(const base::Json& v) {
  auto array = base::json_array(v);
  if (!array) return base::fail(array.error());
  std::vector<std::string> out;
  out.reserve((*array)->size());
  for (const auto& item : **array) {
    auto s = base::json_string(item);
    // One item that is not a string fails the whole list; nothing is skipped.
    if (!s) return base::fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

base::Result<std::optional<std::string>, base::JsonError> read_last(const base::Json* v) {
  // A missing member (a null pointer) and a JSON null both mean that there is no last vault. Any
  // other value has to be a string.
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = base::json_string(*v);
  if (!s) return base::fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

base::Result<RecentList, base::JsonError> recent_list(const base::Json& doc) {
  RecentList list;
  if (doc.is_array()) {
    // The sequence form: [recent, last].
    if (doc.size() != 2) {
      base::JsonError e{fmt::format("invalid length {}, expected struct RecentList with 2 elements", doc.size())};
      e.at = &doc;
      return base::fail(std::move(e));
    }
    auto paths = read_paths(doc[0]);
    if (!paths) return base::fail(paths.error());
    // In this form the second element must be present, but it may be null, as in [["a", "b"],
    // null].
    auto last = read_last(&doc[1]);
    if (!last) return base::fail(last.error());
    list.recent = std::move(*paths);
    list.last = std::move(*last);
    return list;
  }
  auto object = base::json_object(doc, "struct RecentList");
  if (!object) return base::fail(object.error());
  // "recent" is required, while "last" may be absent.
  auto recent = base::json_field(**object, "recent");
  if (!recent) return base::fail(recent.error());
  auto paths = read_paths(**recent);
  if (!paths) return base::fail(paths.error());
  auto last = read_last(base::json_optional_field(**object, "last"));
  if (!last) return base::fail(last.error());
  list.recent = std::move(*paths);
  list.last = std::move(*last);
  return list;
}

}  // namespace

base::Result<RecentList, VaultError> parse_recent(std::string_view text) {
  auto list = base::read_json_strict(text, {}, recent_list);
  if (!list) return base::fail(json_error(list.error()));
  return std::move(*list);
}

std::string render_recent(const RecentList& list) {
  base::Json doc = base::Json::object();
  doc["recent"] = list.recent;
  doc["last"] = list.last ? base::Json(*list.last) : base::Json(nullptr);
  // With the replace handler, bytes in a path that are not valid UTF-8 are written as U+FFFD; the
  // default handler would throw.
  return doc.dump(2, ' ', false, base::Json::error_handler_t::replace);
}

base::Result<RecentList, VaultError> load_recent() {
  auto dir = app_data_dir();
  if (!dir) return base::fail(dir.error());
  const auto file = *dir / kRecentFileName;
  struct stat st;
  // A failing stat gives the empty list, so a first start without the file is no error.
  if (::stat(file.c_str(), &st) != 0) return RecentList{};
  auto text = read_text_file(file, kSettingsFileLimits);
  if (!text) return base::fail(text.error());
  return parse_recent(*text);
}

base::Result<void, VaultError> save_recent(const RecentList& list) {
  auto dir = app_data_dir();
  if (!dir) return base::fail(dir.error());
  return write_whole_file(*dir / kRecentFileName, render_recent(list));
}

std::optional<std::string> last_vault() {
  auto list = load_recent();
  if (!list) return std::nullopt;
  return list->last;
}

void note_vault_opened(RecentList& list, const std::string& path) {
  // Erased before the insert, so the path stands in the list once: opening c in a, b, c gives c,
  // a, b. The resize then drops the oldest entries at the end.
  std::erase(list.recent, path);
  list.recent.insert(list.recent.begin(), path);
  if (list.recent.size() > kRecentLimit) list.recent.resize(kRecentLimit);
  list.last = path;
}

}  // namespace velloran::core
