/*
 * Turns a failure into one hook call and, for panic(), an exception that unwinds the thread.
 * panic() and report_uncaught() gather the message, location, thread name and backtrace on the
 * failing thread and pass them to run_hook, which copies the shared hook under a mutex and calls
 * the copy unlocked. A per-thread flag marks a running hook, so that a panic inside it ends the
 * process.
 */
#include "base/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace velloran::base {
namespace {

std::mutex g_hook_mu;
PanicHook g_hook;  // empty: the default hook

// Per thread, so that two threads can panic at once without either looking like a nested panic. A
// hook can therefore be running on several threads at the same time.
thread_local bool t_in_hook = false;

PanicLocation location_of(const std::source_location& where) {
  std::string_view file = where.file_name();
#ifdef VELLORAN_SOURCE_DIR
  // The slash at the end limits the match to whole directory names: with the root "/src/app/",
  // "/src/app/libs/a.cpp" becomes "libs/a.cpp", while "/src/app2/a.cpp" stays as it is.
  const std::string_view root = VELLORAN_SOURCE_DIR "/";
  if (file.starts_with(root)) file.remove_prefix(root.size());
#endif
  return {std::string(file), where.line(), where.column()};
}

// "module(mangled+0x1f) [0xaddr]" with the mangled name demangled where possible.
std::string readable_frame(std::string_view raw) {
  const auto open = raw.find('(');
  // Searching from the parenthesis passes over plus signs in the module path, as in
  // "libstdc++.so.6(name+0x1f)".
  const auto plus = raw.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(raw);
  }
  const std::string mangled(raw.substr(open + 1, plus - open - 1));
  int status = 0;
  // The demangler allocates its result with malloc, hence the deleter. A name it can't demangle
  // gives a non-zero status, and the raw frame is kept.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return std::string(raw);
  return fmt::format("{}({}{}", raw.substr(0, open), demangled.get(), raw.substr(plus));
}

void run_hook(const PanicInfo& info) {
  if (t_in_hook) {
    // A hook that panics would recurse without end.
    std::fprintf(stderr, "thread '%s' panicked while processing panic: %s\naborting\n",
                 info.thread_name.c_str(), info.message.c_str());
    std::abort();
  }
  // The hook runs from a copy with the mutex released, so it can call set_panic_hook itself
  // without a deadlock, and another thread can replace the hook meanwhile.
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  t_in_hook = true;
  try {
    if (hook) {
      hook(info);
    } else {
      default_panic_hook(info);
    }
  } catch (...) {
    // A hook that throws loses its own report; the panic itself still unwinds.
  }
  // Reached after a throwing hook too, because the catch above swallows the exception. Otherwise
  // the thread's next panic would abort.
  t_in_hook = false;
}

}  // namespace

std::string PanicInfo::description() const {
  if (!location) return fmt::format("panicked:\n{}", message);
  return fmt::format("panicked at {}:{}:{}:\n{}", location->file, location->line, location->column, message);
}

void default_panic_hook(const PanicInfo& info) {
  // Building the whole text first lets a single fwrite emit it, so reports from two threads don't
  // interleave within the stream.
  const std::string text = fmt::format("thread '{}' {}\n", info.thread_name, info.description());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

PanicHook take_panic_hook() {
  std::lock_guard lock(g_hook_mu);
  PanicHook taken = std::move(g_hook);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly to select the
  // default hook again.
  g_hook = nullptr;
  if (!taken) taken = default_panic_hook;
  return taken;
}

std::string current_thread_name() {
  // On Linux the main thread's id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  // A thread that was never named carries the process's name.
  static const std::string process_name = [] {
    char comm[64] = {};
    if (std::FILE* f = std::fopen("/proc/self/comm", "r")) {
      if (std::fgets(comm, sizeof comm, f) == nullptr) comm[0] = '\0';
      std::fclose(f);
    }
    std::string text(comm);
    // The newline has to go, or the comparison with the thread's name below would never match.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }();
  // A thread deliberately given the process's name also ends up here. If the process name couldn't
  // be read it is empty, and the inherited name is returned.
  if (name == process_name) return "<unnamed>";
  return name;
}

std::string capture_backtrace(int skip) {
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  // The pointers and their strings share one allocation, so a single free releases both. On a null
  // result the loop prints bare addresses.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1 + skip, shown = 0; i < n; ++i, ++shown) {
    const std::string frame = symbols ? readable_frame(symbols.get()[i]) : fmt::format("{}", frames[i]);
    out += fmt::format("  {}: {}\n", shown, frame);
  }
  if (!out.empty()) out.pop_back();
  return out;
}

void panic(std::string message, std::source_location where) {
  // With skip = 1 the loop starts at frame 2, leaving out capture_backtrace and panic, so the
  // caller of panic is shown as frame 0. The message is copied here because the throw below still
  // needs it.
  PanicInfo info{message, location_of(where), current_thread_name(), capture_backtrace(1)};
  run_hook(info);
  throw Panic(std::move(message));
}

std::optional<std::string> report_uncaught(std::source_location where) {
  const auto current = std::current_exception();
  if (!current) return std::nullopt;
  std::optional<std::string> message;
  try {
    // Rethrowing is how the type of the exception is found. Panic must be caught before
    // std::exception, its base, or it would be reported a second time.
    std::rethrow_exception(current);
  } catch (const Panic& p) {
    return p.message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  // Only the report gets the substitute text; the returned message stays empty for an unknown
  // type.
  PanicInfo info{message.value_or("exception of unknown type"), location_of(where), current_thread_name(),
                 capture_backtrace(1)};
  run_hook(info);
  return message;
}

}  // namespace velloran::base
