// The single-instance plugin ("single-instance"): the first start of the program becomes the
// running instance; a later start hands its command line and working folder to it and ends with
// status 0 while the application is being built, before it opens anything. The running instance
// hands each later start to the program's callback, on a thread of the plugin's own. The plugin
// has no commands.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace velloran::shell {

using SecondInstanceCallback =
    std::function<void(AppHandle app, std::vector<std::string> args, std::filesystem::path cwd)>;

struct SingleInstanceOptions {
  // Where the socket lives; the user's runtime folder when unset.
  std::optional<std::filesystem::path> folder;
  // Ends a later start once it has handed over; flushes the standard streams and exits with
  // status 0 when unset.
  std::function<void()> end_process;
};

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback on_second_instance,
                                                    SingleInstanceOptions options = {});

}  // namespace velloran::shell
