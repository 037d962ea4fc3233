// Running a program to completion with its output captured: found by name on the search path,
// no standard input, standard output and standard error read in full.
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace velloran::platform {

struct ProcessOutput {
  bool success = false;  // exited with status 0
  std::string out;
  std::string err;
};

// Fails with the system's error when the program cannot be started (not found, not
// executable).
base::Result<ProcessOutput, std::error_code> run_captured(const std::string& program, const std::vector<std::string>& args);

}  // namespace velloran::platform
