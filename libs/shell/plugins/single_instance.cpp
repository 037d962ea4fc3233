/*
 * Makes a later start of the program hand over to the one already running. During `initialize` the
 * plugin tries to claim the socket for the application's identifier: it either keeps the claim in
 * `instance_` and listens, or finds that its notice was delivered and ends the process. When no
 * claim can be made, the program logs a warning and runs on its own.
 */
#include "shell/plugins/single_instance.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/log.h"
#include "platform/process.h"
#include "platform/single_instance.h"

namespace velloran::shell {
namespace {

constexpr std::string_view kLogTarget = "velloran_shell::single_instance";

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceOptions options)
      : callback_(std::move(callback)), options_(std::move(options)) {}

  std::string_view name() const override { return "single-instance"; }

  base::Result<void, std::string> initialize(AppHandle app, const base::Json&) override {
    const auto folder = options_.folder ? options_.folder : platform::user_runtime_dir();
    // Without a place for the socket the program still runs, as an instance of its own.
    if (!folder) {
      base::log::warn(kLogTarget, "no runtime folder: later starts will not find this instance");
      return {};
    }
    std::error_code ec;
    // If the current folder cannot be read, the error code keeps this from throwing and the notice
    // carries an empty folder.
    platform::InstanceNotice notice{platform::current_args(), std::filesystem::current_path(ec).string()};
    auto claim = platform::SingleInstance::claim(
        *folder, app.context().config.identifier, notice,
        [app, callback = callback_](platform::InstanceNotice n) {
          // The callback may be empty; later starts are then taken in and dropped.
          if (callback) callback(app, std::move(n.args), std::filesystem::path(std::move(n.cwd)));
        });
    if (!claim) {
      base::log::warn(kLogTarget, "cannot take part in the single-instance hand-over; running on its own",
                      {{"error", claim.error()}});
      return {};
    }
    if (std::holds_alternative<platform::HandedOver>(*claim)) {
      base::log::info(kLogTarget, "the program already runs: handed over to it");
      if (options_.end_process) {
        options_.end_process();
      } else {
        // `_Exit` runs no destructors or exit handlers and does not flush the streams, so buffered
        // output, such as a log line, would be lost.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
      }
      // Reached only when `end_process` returns, as it does in a test; the start goes on without a
      // claim.
      return {};
    }
    instance_ = std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*claim));
    return {};
  }

  bool handle(std::string_view, Invoke) override { return false; }

  // Stops listening and frees the socket before the process ends or re-executes itself.
  void on_exit(AppHandle, int) override { instance_.reset(); }

 private:
  SecondInstanceCallback callback_;
  SingleInstanceOptions options_;
  // Set only in the running instance; null in every other case, where `on_exit` has nothing to
  // free.
  std::unique_ptr<platform::SingleInstance> instance_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback on_second_instance,
                                                    SingleInstanceOptions options) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance), std::move(options));
}

}  // namespace velloran::shell
