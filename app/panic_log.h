// The desktop program's panic log: every panic, on any thread, appends one report to
// "<data folder>/Velloran/logs/panic.log" before the previous hook prints its message:
//
//   ==== panic @ 2025-01-31 14:03:07.123 (v0.0.45) ====
//   panicked at app/x.cpp:12:5:
//   the message
//   --- backtrace ---
//     0: ...
//   (empty line)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/panic.h"

namespace velloran::app {

// "<data folder>/Velloran/logs/panic.log"; none without a data folder.
std::optional<std::filesystem::path> panic_log_path();

// The report of one panic, `local_time` in the form "2025-01-31 14:03:07.123".
std::string panic_report(const base::PanicInfo& info, std::string_view local_time);

// The local time now, to the millisecond, in the report's form.
std::string panic_time_now();

// Appends the report to `path` (when there is one) in one write, creating the file and its
// folders as needed; every failure there is ignored. Then runs `previous`.
base::PanicHook panic_log_hook(std::optional<std::filesystem::path> path, base::PanicHook previous);

// Puts panic_log_hook in front of the installed hook, and makes an exception that escapes every
// boundary (and so would end the process) leave its report too. The process then ends with
// exit code 101.
void install_panic_log();

}  // namespace velloran::app
