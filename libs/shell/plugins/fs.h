// The file-system plugin ("plugin:fs|…"): the file commands the front end may be granted, each
// confined to the paths the "fs" scope admits (the global scope and the command scopes of the
// call's grants). A path outside the scope is refused before anything touches the disk; with an
// empty scope every path is refused.
//
// Commands and answers: "exists" a boolean; "mkdir" (options.recursive) null; "read_dir" a list
// of {name, isDirectory, isFile, isSymlink}; "read_file" the bytes; "read_text_file" the text;
// "read_text_file_lines" a resource id, then "read_text_file_lines_next" {rid} the next line
// or null at the end; "remove" (options.recursive) null; "write_file" {path, data, options
// (append, create)} null, where data is a text or a list of byte values; "open" {path, options
// (read, write, append, truncate, create, createNew)} a resource id, and "write" {rid, data}
// the number of bytes written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace velloran::shell {

// The refusal of a path the scope does not admit: "forbidden path: {path}".
std::string forbidden_path_text(std::string_view path);

std::unique_ptr<Plugin> make_fs_plugin();

}  // namespace velloran::shell
