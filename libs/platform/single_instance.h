// One running instance per user: the first start of a program listens on a Unix socket in the
// user's runtime folder; a later start finds it there, hands over its arguments and working
// folder, and learns that it should end.
//
// Who is first is decided by an exclusive lock on "<name>.lock" beside the socket, held for the
// life of the first instance. The system drops the lock when a process dies, so a socket file
// left by a crashed run is recognised as stale (its lock is free) and replaced. The lock and the
// socket are opened close-on-exec: a process that re-executes itself starts free of them.
//
//   auto claim = SingleInstance::claim(folder, "app.example", notice, on_notice);
//   if (claim && std::holds_alternative<HandedOver>(*claim)) exit(0);
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/result.h"

namespace velloran::platform {

// What a later start tells the running instance.
struct InstanceNotice {
  std::vector<std::string> args;  // the later start's command line, program path first
  std::string cwd;                // its working folder; empty when it had none
  bool operator==(const InstanceNotice&) const = default;
};

// "$XDG_RUNTIME_DIR" when it is an absolute path, else the user's cache folder
// ("${XDG_CACHE_HOME:-$HOME/.cache}"). Empty when none of them gives an absolute folder.
std::optional<std::filesystem::path> user_runtime_dir();

// A later start's outcome: the running instance has the notice.
struct HandedOver {};

class SingleInstance {
 public:
  // Runs on the listening thread, once per later start; the later start ends once it returns.
  using OnNotice = std::function<void(InstanceNotice)>;

  // Becomes the running instance ("<folder>/<name>.sock", folder created 0700 when missing), or
  // hands `notice` to the one that runs. Waits up to `wait_ms` for a running instance that
  // holds the lock but does not answer yet (it is still starting), then fails.
  static base::Result<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string> claim(
      const std::filesystem::path& folder, std::string_view name, const InstanceNotice& notice, OnNotice on_notice,
      int wait_ms = 5000);

  // Stops listening, removes the socket file and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velloran::platform
