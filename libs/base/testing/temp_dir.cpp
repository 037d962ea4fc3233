/*
 * Runs a shell command through a pipe, reading its output to the end before collecting the exit
 * status.
 */
#include "base/testing/temp_dir.h"

#include <cstdio>
#include <sys/wait.h>

namespace velloran::base::testing {

std::string run_command(const std::string& command, int* exit_code) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (exit_code) *exit_code = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  // A shell ended by a signal reports -1, like a failed popen.
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace velloran::base::testing
