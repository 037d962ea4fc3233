/*
 * Filters, captures and prints log events for the whole process. `emit` is the centre: it asks the
 * filter, copies the calling thread's open spans into an event, hands that to each live capture
 * and then writes one line. The filter, output stream and capture list sit in a single `Logger`
 * behind its mutex, while spans are kept per thread and need no lock. Nothing is printed until
 * `init` has run, though captures work before that. Where both locks are needed, the logger's is
 * taken before a capture's.
 */
#include "base/log.h"

#include <unistd.h>

#include <chrono>

#include <fmt/chrono.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/unicode.h"

namespace velloran::base::log {

namespace {

// Must be a valid filter, because its parse result is dereferenced unchecked. Targets match by
// prefix, so this also covers names such as velloran_core::indexer.
constexpr std::string_view kDefaultFilter = "velloran=info";

struct Logger {
  // Guards every member below and is held during the write, so lines from different threads do not
  // mix.
  std::mutex mu;
  Filter filter = *Filter::parse(kDefaultFilter);
  FILE* out = stdout;
  bool colour = false;
  bool installed = false;
  // Weak, so the list does not keep a capture alive. `emit` casts each entry back to
  // CaptureLog::State, so nothing of another type may be added.
  std::vector<std::weak_ptr<void>> captures;  // CaptureLog states
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: logging may happen during exit
  return *l;
}

// Open spans of this thread, outermost first.
thread_local std::vector<SpanInfo> t_spans;

// Has three outcomes: a level; nullopt with `off` set, for "off"; and nullopt with `off` clear,
// for an unknown word. Callers must check `off` to tell the last two apart. ASCII case is ignored.
std::optional<Level> parse_level(std::string_view s, bool& off) {
  off = false;
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn},   {"error", Level::Error},
  };
  std::string lower;
  for (char c : s) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  if (lower == "off") off = true;
  return std::nullopt;
}

// A module path: letters, digits, "_" and "::".
bool is_target(std::string_view s) {
  // Refuses "=info", whose empty target would otherwise act as the default directive.
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t') return true;
  }
  return false;
}

void append_field(std::string& out, const Field& f) {
  out += f.name;
  out += '=';
  // Numbers and booleans are written bare. In quoted text, quotes and backslashes get a backslash
  // and a newline becomes the two characters \n, which keeps the value on one line.
  if (f.is_text && needs_quotes(f.value)) {
    out += '"';
    for (char c : f.value) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    out += '"';
  } else {
    out += f.value;
  }
}

}  // namespace

struct CaptureLog::State {
  // A capture is read without the logger's lock while other threads may be appending to it, so it
  // needs its own.
  std::mutex mu;
  std::vector<Event> events;
};

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "?";
}

std::optional<std::string> Event::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  // Walks backwards so that an inner span's field hides an outer one of the same name.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    for (const auto& f : it->fields) {
      if (f.name == name) return f.value;
    }
  }
  return std::nullopt;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  std::size_t pos = 0;
  // The last part sets `pos` to size + 1, which ends the loop: "a,b" gives 0, 2 and then 4. Blank
  // parts are skipped, so a text with nothing but commas ends up without directives and is
  // refused.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = text.substr(pos, comma - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    pos = comma + 1;
    if (part.empty()) continue;
    Directive d;
    const std::size_t eq = part.find('=');
    bool off = false;
    if (eq == std::string_view::npos) {
      // A bare word is the default level; any other word is a mistake (a word taken for a
      // target would silence every event of the program).
      d.max = parse_level(part, off);
      if (!d.max && !off) return std::nullopt;
    } else {
      d.target = std::string(part.substr(0, eq));
      d.max = parse_level(part.substr(eq + 1), off);
      if ((!d.max && !off) || !is_target(d.target)) return std::nullopt;
    }
    f.directives_.push_back(std::move(d));
  }
  if (f.directives_.empty()) return std::nullopt;
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The default directive has an empty target, which is a prefix of everything and loses to any
    // longer match.
    if (!target.starts_with(d.target)) continue;
    // With >=, the later of two directives for the same target wins.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // Only the best match counts: in "velloran=info,velloran_core=off" the second silences
  // velloran_core even though the first would let it through.
  return best && best->max && level >= *best->max;
}

bool no_color_requested(const char* value) { return value && *value && is_valid_utf8(value); }

void init(Output output) {
  Logger& l = logger();
  const char* env = std::getenv("VELLORAN_LOG");
  std::optional<Filter> chosen = env ? Filter::parse(env) : std::nullopt;
  {
    std::lock_guard lock(l.mu);
    l.out = output == Output::Stdout ? stdout : stderr;
    l.filter = chosen ? std::move(*chosen) : *Filter::parse(kDefaultFilter);
    // Has to follow the choice of `out`, since it asks whether that stream is a terminal.
    l.colour = !no_color_requested(std::getenv("NO_COLOR")) && isatty(fileno(l.out));
    l.installed = true;
  }
  // Done after the lock is released, because `warn` ends in `emit`, which takes the same
  // non-recursive mutex. The default filter is in place by now and lets this target through.
  if (env && !chosen) {
    warn("velloran_base::log", "VELLORAN_LOG is not a log filter, the default filter is used instead",
         {{"value", std::string(env)}, {"default", std::string(kDefaultFilter)}});
  }
}

void set_filter(Filter filter) {
  std::lock_guard lock(logger().mu);
  logger().filter = std::move(filter);
}

bool enabled(Level level, std::string_view target) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  // While a capture lives the answer is yes for everything, whatever the filter says.
  return !l.captures.empty() || l.filter.enabled(level, target);
}

std::string format_event(const Event& e, bool colour) {
  using namespace std::chrono;
  // The time is taken when the line is rendered, as the event stores none. Rounding to
  // milliseconds gives the seconds three decimals.
  const auto now = floor<milliseconds>(system_clock::now());
  std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z ", now);
  std::string_view level = level_name(e.level);
  if (colour) {
    // Indexed by the numeric value of Level, so the order must follow the enum from Trace to
    // Error.
    static constexpr std::string_view kColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
    line += kColours[static_cast<int>(e.level)];
    line += fmt::format("{:>5}", level);
    line += "\x1b[0m";
  } else {
    line += fmt::format("{:>5}", level);
  }
  line += ' ';
  for (const auto& s : e.spans) {
    line += s.name;
    if (!s.fields.empty()) {
      line += '{';
      for (std::size_t i = 0; i < s.fields.size(); ++i) {
        if (i) line += ' ';
        append_field(line, s.fields[i]);
      }
      line += '}';
    }
    line += ": ";
  }
  line += e.target;
  line += ": ";
  line += e.message;
  for (const auto& f : e.fields) {
    line += ' ';
    append_field(line, f);
  }
  return line;
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
          const std::source_location& loc) {
  Logger& l = logger();
  std::unique_lock lock(l.mu);
  const bool to_output = l.installed && l.filter.enabled(level, target);
  if (!to_output && l.captures.empty()) return;
  Event e{level, std::string(target), std::string(message), std::move(fields), t_spans, loc.file_name(), loc.line()};
  for (auto it = l.captures.begin(); it != l.captures.end();) {
    if (auto state = std::static_pointer_cast<CaptureLog::State>(it->lock())) {
      std::lock_guard cl(state->mu);
      state->events.push_back(e);
      ++it;
    } else {
      // Drops entries whose capture is gone; erase returns the next one, so the loop does not
      // advance itself.
      it = l.captures.erase(it);
    }
  }
  if (to_output) {
    std::string line = format_event(e, l.colour);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), l.out);
    std::fflush(l.out);
  }
}

Span::Span(std::string_view name, std::vector<Field> fields) {
  t_spans.push_back(SpanInfo{std::string(name), std::move(fields)});
}

// Removes the last span whichever it is, so spans must end in reverse order on the thread that
// opened them, as local variables do.
Span::~Span() { t_spans.pop_back(); }

CaptureLog::CaptureLog() : state_(std::make_shared<State>()) {
  std::lock_guard lock(logger().mu);
  logger().captures.push_back(std::static_pointer_cast<void>(state_));
}

CaptureLog::~CaptureLog() {
  std::lock_guard lock(logger().mu);
  auto& caps = logger().captures;
  // An expired entry locks to null and never equals this capture's state.
  std::erase_if(caps, [&](const std::weak_ptr<void>& w) { return w.lock() == std::static_pointer_cast<void>(state_); });
}

std::vector<Event> CaptureLog::events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

std::vector<Event> CaptureLog::find(std::string_view message, std::optional<Level> level) const {
  std::vector<Event> out;
  std::lock_guard lock(state_->mu);
  for (const auto& e : state_->events) {
    if (e.message == message && (!level || e.level == *level)) out.push_back(e);
  }
  return out;
}

}  // namespace velloran::base::log
