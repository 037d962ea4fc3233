// The process plugin ("process"): the front end ends the program or starts it afresh.
//
//   exit    {code?: integer}  ends the event loop; the process ends with `code` (0 when absent)
//   restart                   ends the event loop; the program then re-executes its own file
//                             with its command line
//
// Both answer the page first; the plugins' exit handlers (the window state among them) run
// before the process ends or is replaced.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace velloran::shell {

std::unique_ptr<Plugin> make_process_plugin();

}  // namespace velloran::shell
