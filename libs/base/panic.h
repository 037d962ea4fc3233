// Panics: the program's response to a state it cannot go on from (a programmer error, or a
// failure of start-up that leaves nothing to run).
//
// panic(message) captures the panicking thread's backtrace, runs the installed panic hook
// (which reports it: the desktop program appends it to its panic log, then prints the default
// text on standard error) and unwinds by throwing `Panic` to the nearest task or thread
// boundary. A boundary catches everything: report_uncaught() reports an exception that is not
// already a reported panic (a library's exception that escaped), so every failed task leaves
// exactly one report. The worker pools of base/rt are such boundaries.
//
// A panic while a hook runs on the same thread would recurse; it aborts the process instead.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace velloran::base {

struct PanicLocation {
  std::string file;  // relative to the source tree when it lies inside it
  unsigned line = 0;
  unsigned column = 0;
};

struct PanicInfo {
  std::string message;
  std::optional<PanicLocation> location;
  std::string thread_name;  // "<unnamed>" for a thread without a name
  std::string backtrace;    // one frame a line, captured on the panicking thread

  // The standard description: "panicked at {file}:{line}:{column}:\n{message}" (without the
  // location line when none is known).
  std::string description() const;
};

// What panic() throws. Its report has already been made when it is caught.
class Panic final : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Prints "thread '{name}' {description}" and a line end on standard error.
void default_panic_hook(const PanicInfo& info);

// Replaces the process-wide hook. Thread-safe; the new hook serves every later panic.
void set_panic_hook(PanicHook hook);

// Takes the installed hook out and puts the default hook back; returns the taken hook (the
// default hook when none was installed). A hook that wraps another takes it with this first.
PanicHook take_panic_hook();

// Reports the panic through the installed hook and throws Panic.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// For a boundary, inside a catch block: reports the exception in flight through the hook
// unless it is a Panic (already reported), located at `where` with a backtrace of the
// boundary. Returns its message: the panic's, what() of a std::exception, nothing otherwise.
std::optional<std::string> report_uncaught(std::source_location where = std::source_location::current());

// Runs `f` as a boundary: returns true when it returned, false when it panicked or threw (and
// the failure was reported).
template <class F>
bool run_reporting_panics(F&& f, std::source_location where = std::source_location::current()) {
  try {
    std::forward<F>(f)();
    return true;
  } catch (...) {
    report_uncaught(where);
    return false;
  }
}

// A backtrace of the calling thread, one frame a line ("  {n}: {symbol}"), skipping `skip`
// frames above the caller.
std::string capture_backtrace(int skip = 0);

// The calling thread's name as the system knows it, or "<unnamed>".
std::string current_thread_name();

}  // namespace velloran::base
