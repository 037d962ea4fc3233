// Handing a path or an address to the desktop's default application for it (the file manager
// for a folder, the registered program for a document type or an address scheme).
//
// The path or address reaches the launched program as one argument of its own: the desktop's
// launcher builds the program's argument list from its entry's command line and never passes
// the path through a command interpreter, so quotes, "&" or ";" in a name start nothing.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velloran::platform {

// Opens `path` (taken as it is, relative to the working folder when not absolute) with the
// default application of its type. Returns once the launcher has started the program or
// refused; the error is the system's text (no such file, no application for the type, a
// failed start).
base::Result<void, std::string> open_path_with_default_app(std::string_view path);

// Opens an address ("https://…", "mailto:…") with the default handler of its scheme.
base::Result<void, std::string> open_uri_with_default_app(std::string_view uri);

}  // namespace velloran::platform
