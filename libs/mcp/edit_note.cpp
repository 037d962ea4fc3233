// edit_note replaces an exact snippet of a note's text, once or everywhere.
#include <fmt/format.h>

#include "mcp/note_write.h"
#include "mcp/server.h"
#include "mcp/tool_bodies.h"

namespace velloran::mcp {

// Collects the match offsets first and builds the new text in a second step, so a refusal for no
// match, several matches or no change comes before anything is written.
ToolOutcome edit_note(const ServerRef& server, const EditArgs& args) {
  // Held from the check through the read to the write, so that no other writer moves or changes
  // the note in between.
  auto held = hold_index_lock(*server);
  if (!held) return base::fail(held.error());
  auto note = check_note_path(*server, args.path, *held);
  if (!note) return base::fail(note.error());
  // Must come before the search: an empty string matches at every position and the loop below
  // advances by its length, so it would never end.
  if (args.old_string.empty()) return base::fail(ToolError::invalid_params("old_string must not be empty"));
  auto read = read_note_text(*server, *note);
  if (!read) return base::fail(read.error());
  // Two layers: the result holds a read error, the optional inside it is empty when there was no
  // text to read.
  if (!*read) {
    if (note->through_link()) return base::fail(link_refusal(args.path));
    return base::fail(ToolError::invalid_params(fmt::format("not found: {}{}", args.path, kNotFoundHint)));
  }
  const std::string& current = **read;

  // Non-overlapping occurrences, scanning from the start.
  std::vector<std::size_t> at;
  // Resuming after the whole match keeps matches apart: "aa" in "aaaa" gives 0 and 2, and in "aaa"
  // only 0.
  for (std::size_t pos = current.find(args.old_string); pos != std::string::npos;
       pos = current.find(args.old_string, pos + args.old_string.size())) {
    at.push_back(pos);
  }
  if (at.empty()) {
    return base::fail(ToolError::invalid_params(fmt::format(
        "old_string not found in {}. Read the note first (read_note) and copy the exact text, including whitespace "
        "and indentation.",
        args.path)));
  }
  const bool all = args.replace_all.value_or(false);
  if (at.size() > 1 && !all) {
    return base::fail(ToolError::invalid_params(fmt::format(
        "old_string matches {} places in {}. Add more surrounding context to make it unique, or set replace_all: "
        "true to replace every occurrence.",
        at.size(), args.path)));
  }
  std::string text;
  std::size_t from = 0;
  // Offsets refer to the unchanged current text, so a new_string that contains old_string is not
  // replaced again. For "a-b-c" with "-" to "+", at is {1, 3}: the loop builds "a+b+" and the
  // append after it adds "c".
  for (std::size_t pos : at) {
    text.append(current, from, pos - from);
    text += args.new_string;
    from = pos + args.old_string.size();
  }
  text.append(current, from);
  if (text == current) return base::fail(ToolError::invalid_params("no change: old_string equals new_string"));

  // The lock is handed over here, so held must not be used afterwards.
  if (auto r = write_note_with_history(*server, *note, text, current, std::move(*held)); !r) {
    return base::fail(r.error());
  }
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = args.path;
  out["replacements"] = at.size();
  return json_result(out);
}

}  // namespace velloran::mcp
