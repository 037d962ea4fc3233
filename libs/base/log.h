// Structured logging: events with a level, a target (module path), a message and named
// fields; spans that add their fields to every event inside them; a `target=level` filter.
//
//   log::warn("velloran_core::indexer", "fts sync failed", {{"error", e.text()}, {"note_id", id}});
//
// The filter defaults to "velloran=info" and is replaced by VELLORAN_LOG when that parses.
// Output goes to standard output (desktop) or standard error (MCP mode, where standard output
// carries protocol messages only). Tests capture events with `CaptureLog`.
#pragma once

#include <concepts>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::base::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

// One named field; the value is kept as display text (texts are shown quoted when they
// contain spaces).
struct Field {
  std::string name;
  std::string value;
  bool is_text = false;

  Field(std::string_view n, std::string_view v) : name(n), value(v), is_text(true) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v), is_text(true) {}
  Field(std::string_view n, const char* v) : name(n), value(v), is_text(true) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <class T>
    requires(std::integral<T> || std::floating_point<T>)
  Field(std::string_view n, T v) : name(n), value(fmt::format("{}", v)) {}
};

struct SpanInfo {
  std::string name;
  std::vector<Field> fields;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::vector<SpanInfo> spans;  // outermost first
  std::string file;
  unsigned line = 0;

  // The value of a field by name (event fields first, then the innermost span's).
  std::optional<std::string> field(std::string_view name) const;
};

// A parsed filter: comma-separated directives "target=level" or a bare "level" (the default
// for every target). A target matches by prefix; the longest matching prefix wins; "off"
// disables. Targets that match nothing are disabled.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;        // empty: the default
    std::optional<Level> max;  // nullopt: off
  };
  std::vector<Directive> directives_;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

enum class Output { Stdout, Stderr };

// Whether a NO_COLOR value turns colours off: only a non-empty value that is valid UTF-8 does
// (absent, empty and non-text values leave them on).
bool no_color_requested(const char* value);

// Installs the process-wide logger: filter from VELLORAN_LOG when it parses, otherwise
// "velloran=info" (and a warning when the variable is set but does not parse); colours unless
// NO_COLOR is set and not empty or the output is no terminal.
void init(Output output);

// Replaces the filter (tests, or a caller that knows better).
void set_filter(Filter filter);
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
          const std::source_location& loc);

inline void trace(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  std::source_location loc = std::source_location::current()) {
  emit(Level::Trace, target, message, std::move(fields), loc);
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  std::source_location loc = std::source_location::current()) {
  emit(Level::Debug, target, message, std::move(fields), loc);
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                 std::source_location loc = std::source_location::current()) {
  emit(Level::Info, target, message, std::move(fields), loc);
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                 std::source_location loc = std::source_location::current()) {
  emit(Level::Warn, target, message, std::move(fields), loc);
}
inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  std::source_location loc = std::source_location::current()) {
  emit(Level::Error, target, message, std::move(fields), loc);
}

// A span on the current thread: events emitted while it lives carry its name and fields.
class Span {
 public:
  Span(std::string_view name, std::vector<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// Captures every event (whatever the filter says) while it lives; for tests.
class CaptureLog {
 public:
  CaptureLog();
  ~CaptureLog();
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  std::vector<Event> events() const;
  // Events with this message (and, when given, this level).
  std::vector<Event> find(std::string_view message, std::optional<Level> level = std::nullopt) const;
  bool contains(std::string_view message) const { return !find(message).empty(); }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Renders an event as one line of text without colours (what the logger prints).
std::string format_event(const Event& event, bool colour);

}  // namespace velloran::base::log
