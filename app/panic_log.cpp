/*
 * Turns a panic into a text report and appends it to a log file, then hands the panic to the hook
 * that was there before. Installation places this hook in front of the current one and sets a
 * terminate handler, so an exception nobody catches takes the same route before the process exits.
 */
#include "app/panic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/dirs.h"

namespace velloran::app {

namespace fs = std::filesystem;

std::optional<fs::path> panic_log_path() {
  auto data = platform::user_data_dir();
  if (!data) return std::nullopt;
  return *data / "logs" / "panic.log";
}

std::string panic_report(const base::PanicInfo& info, std::string_view local_time) {
  return fmt::format("==== panic @ {} (v{}) ====\n{}\n--- backtrace ---\n{}\n\n", local_time, VELLORAN_VERSION,
                     info.description(), info.backtrace);
}

std::string panic_time_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The remainder is the part below a second: 1738332187123 ms since the epoch leaves 123, and 7
  // prints as 007.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03}", text, millis);
}

base::PanicHook panic_log_hook(std::optional<fs::path> path, base::PanicHook previous) {
  return [path = std::move(path), previous = std::move(previous)](const base::PanicInfo& info) {
    if (path) {
      // Private like the rest of the data folder.
      (void)platform::create_private_dirs(path->parent_path());
      const std::string report = panic_report(info, panic_time_now());
      const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) {
        // One write, so reports of panics on several threads at once do not interleave.
        (void)!::write(fd, report.data(), report.size());
        ::close(fd);
      }
    }
    if (previous) previous(info);
  };
}

namespace {

[[noreturn]] void report_and_exit() {
  try {
    // A bare throw with no current exception would call std::terminate again, so that case throws
    // one of its own and the handler below has something to report.
    if (std::current_exception()) throw;
    throw std::runtime_error("terminate called without an active exception");
  } catch (...) {
    // A panic was reported where it happened; anything else is reported here.
    base::report_uncaught();
  }
  std::_Exit(101);
}

}  // namespace

void install_panic_log() {
  // The old hook is taken out first, so the new one can hold it and call it last.
  base::set_panic_hook(panic_log_hook(panic_log_path(), base::take_panic_hook()));
  std::set_terminate(report_and_exit);
}

}  // namespace velloran::app
