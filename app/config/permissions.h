// The front end's permissions: the manifests of the shell's modules and plugins, built by rule
// from their command lists, and the set of grants the window "main" holds, resolved from the
// identifiers granted to it. Both are built once with the built-in context and handed to the
// shell's command authority.
//
// Two permissions of "fs", "create-app-specific-dirs" and "read-app-specific-dirs-recursive",
// list the identifiers of the scope permissions "scope-app-index" and "scope-app-recursive"
// among their commands. They are kept as they stand: the set then holds the keys
// "plugin:fs|scope-app-index" and "plugin:fs|scope-app-recursive", which match no command of the
// file-system plugin, and the file-system scope stays empty, so the front end reaches no path
// through that plugin.
#pragma once

#include <vector>

#include "shell/acl.h"

namespace velloran::app {

// The sixteen manifests, keyed "core", "core:<module>" and by plugin name.
shell::ManifestCatalog manifest_catalog();

// The identifiers granted to the window "main", by manifest.
std::vector<shell::GrantedIdentifier> granted_identifiers();

// The resolution of granted_identifiers() for the window "main". Panics if the catalogue cannot
// resolve them (a defect of the built-in data).
shell::FrontendPermissionSet frontend_permission_set(const shell::ManifestCatalog& catalog);

}  // namespace velloran::app
