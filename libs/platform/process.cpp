/*
 * Reads the process's arguments from the NUL-separated text the kernel exposes, replaces the
 * running program with a fresh exec of its own file using those arguments, and trims the heap.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <malloc.h>
#include <unistd.h>

#include "platform/files.h"

namespace velloran::platform {

std::vector<std::string> current_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string_view rest(all);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    // Each field ends with a NUL, so the bytes of prog, NUL, NUL, x, NUL give "prog", "" and "x":
    // empty arguments survive.
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

std::string reexec_self() {
  auto exe = current_exe();
  if (!exe) return "cannot find the program's file: " + exe.error().message();
  // The link names a file that was replaced or removed since the start with this suffix; the
  // path is what counts.
  std::string path = exe->string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  std::vector<std::string> args = current_args();
  if (args.empty()) args.push_back(path);
  // These pointers lead into the strings of args, so args must not change before the exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A successful exec discards whatever stdio still buffers, so it is written out first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(path.c_str(), argv.data());
  return "cannot start " + path + " again: " + std::error_code(errno, std::system_category()).message();
}

void release_free_heap() { (void)::malloc_trim(0); }

}  // namespace velloran::platform
