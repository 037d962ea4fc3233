/*
 * Answers a read of one note: its text, cut to a section or a length if asked, then its metadata
 * from the index and, on request, related notes. Both heading functions go through walk_lines, so
 * the headings offered in a "heading not found" error are recognised by the same rule that
 * searched for the wanted one. The line and heading helpers return views into the note's text,
 * which must outlive them.
 */
#include "mcp/read_note.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "mcp/note_access.h"
#include "mcp/note_summaries.h"
#include "mcp/related.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

namespace {

// A final newline adds no empty line, and empty text gives no lines: "a\r\nb\r" becomes "a" and
// "b\r", since a carriage return is dropped only before a newline.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Indentation is ignored, and text after the marker, such as a language name, does not matter.
bool is_fence(std::string_view line) {
  const std::string_view t = base::trim_start(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

struct Heading {
  int level = 0;
  std::string_view text;
};

std::optional<Heading> heading_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  // One to six hashes at the very start of the line, then a space or tab: "#nope" and a bare "##"
  // are no headings, while "## " is one with empty text.
  if (n < 1 || n > 6 || n >= line.size() || (line[n] != ' ' && line[n] != '\t')) return std::nullopt;
  return Heading{static_cast<int>(n), base::trim(line.substr(n))};
}

// Calls fn(line, heading-or-null) for every line, with headings recognised outside fences only.
template <class F>
void walk_lines(std::string_view text, F&& fn) {
  bool fenced = false;
  for (std::string_view line : split_lines(text)) {
    if (is_fence(line)) {
      // The flag does not remember which marker opened the fence, so a "```" line also ends one
      // begun with "~~~".
      fenced = !fenced;
      fn(line, std::optional<Heading>());
      continue;
    }
    fn(line, fenced ? std::optional<Heading>() : heading_of(line));
  }
}

}  // namespace

std::optional<std::string> extract_heading_section(std::string_view text, std::string_view wanted) {
  // Zero means not found yet, which works because real levels run from 1 to 6.
  int level = 0;
  bool done = false;
  std::string out;
  walk_lines(text, [&](std::string_view line, const std::optional<Heading>& h) {
    // walk_lines cannot be stopped early, so the lines after the section are passed over here.
    if (done) return;
    if (level == 0) {
      // The first match wins; the comparison is exact and case-sensitive.
      if (h && h->text == wanted) {
        level = h->level;
        out = line;
      }
      return;
    }
    // For a level 2 section, "### Sub" stays inside and the next "##" or "#" ends it.
    if (h && h->level <= level) {
      done = true;
      return;
    }
    out += '\n';
    out += line;
  });
  if (level == 0) return std::nullopt;
  return out;
}

std::vector<std::string> list_headings(std::string_view text) {
  std::vector<std::string> out;
  walk_lines(text, [&](std::string_view, const std::optional<Heading>& h) {
    if (h) out.push_back(fmt::format("\"{}\"", h->text));
  });
  return out;
}

ToolOutcome read_note(const ServerRef& server, const ReadNoteArgs& args) {
  Json out = Json::object();
  std::optional<NotePath> note;
  {
    // One connection serves the check and every look-up of the read, in one read transaction. It
    // goes back before the related notes are computed, which take their own.
    auto read = check_note_for_read(*server, args.path);
    if (!read) return base::fail(read.error());
    note = std::move(read->note);
    core::db::Connection& conn = *read->conn;
    auto text = read_note_text(*server, *note);
    if (!text) return base::fail(text.error());
    // A missing file arrives as a successful result holding no text, apart from a read error.
    if (!*text) return base::fail(ToolError::invalid_params(fmt::format("not found: {}{}", args.path, kNotFoundHint)));
    const std::string& whole = **text;
    // Counted before any cutting, so the caller sees the size of the whole note even when given
    // one section.
    const std::size_t total = base::char_count(whole);

    std::string body;
    // A heading of blanks alone counts as none and gives the whole note.
    const std::string_view heading = args.heading ? base::trim(*args.heading) : std::string_view();
    if (!heading.empty()) {
      auto section = extract_heading_section(whole, heading);
      if (!section) {
        return base::fail(ToolError::invalid_params(
            fmt::format("heading not found: \"{}\" in {}. Available headings: {}", heading, args.path,
                        fmt::join(list_headings(whole), ", "))));
      }
      body = std::move(*section);
    } else {
      body = whole;
    }
    bool cut = false;
    // The limit counts characters, not bytes, and applies to the section if one was chosen. A body
    // exactly at the limit is not marked as truncated.
    if (args.max_chars && base::char_count(body) > *args.max_chars) {
      body = std::string(base::take_chars(body, *args.max_chars));
      cut = true;
    }

    out["path"] = note->canonical;
    out["body"] = std::move(body);
    out["total_chars"] = total;
    if (cut) out["truncated"] = true;
    // Without an id, or without a summary for it, the answer simply lacks the metadata fields.
    if (note->id) {
      // The locked ids go into the summary so that links from locked notes stay out of
      // backlink_count.
      auto locked = load_locked_ids(conn);
      if (!locked) return base::fail(locked.error());
      auto metas = load_note_summaries(conn, {*note->id}, *locked);
      if (!metas) return base::fail(metas.error());
      if (auto it = metas->find(*note->id); it != metas->end()) {
        const NoteMeta& m = it->second;
        out["title"] = m.title;
        out["tags"] = tags_json(m.tags);
        out["created_at"] = ms_to_rfc3339(m.created_at);
        out["updated_at"] = ms_to_rfc3339(m.updated_at);
        out["word_count"] = m.word_count;
        out["backlink_count"] = m.backlink_count;
        out["starred"] = m.starred;
      }
    }
  }
  if (args.include_related) {
    // No limit means 5; 0 becomes 1 and 50 becomes 20.
    const std::uint32_t limit = std::clamp<std::uint32_t>(args.related_limit.value_or(5), 1, 20);
    auto related = compute_related_notes(*server, *note, limit);
    // A failed computation gives an empty list, so the note itself is still returned.
    out["related"] = related ? Json(std::move(*related)) : Json::array();
  }
  return json_result(out);
}

}  // namespace velloran::mcp
