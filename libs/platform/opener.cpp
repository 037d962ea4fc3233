#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

namespace velloran::platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GFreeText {
  void operator()(char* p) const { g_free(p); }
};

base::Result<void, std::string> launch(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error ? error->message : "the launcher refused without a reason";
  if (error) g_error_free(error);
  return base::fail(std::move(text));
}

}  // namespace

base::Result<void, std::string> open_path_with_default_app(std::string_view path) {
  const std::string owned(path);
  if (owned.find('\0') != std::string::npos) return base::fail(std::string("path contains a NUL byte"));
  // A file URI escapes every byte that needs it; the launcher turns it back into the exact path
  // for a program that takes paths.
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(owned.c_str()));
  std::unique_ptr<char, GFreeText> uri(g_file_get_uri(file.get()));
  return launch(uri.get());
}

base::Result<void, std::string> open_uri_with_default_app(std::string_view uri) {
  const std::string owned(uri);
  if (owned.find('\0') != std::string::npos) return base::fail(std::string("address contains a NUL byte"));
  return launch(owned.c_str());
}

}  // namespace velloran::platform
