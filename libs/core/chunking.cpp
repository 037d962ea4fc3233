/*
 * Cuts a note body into chunks in one pass over its lines. for_each_chunk keeps one open chunk,
 * the stack of headings above it and a running length; a heading closes the chunk before itself,
 * while a limit closes it after the current line. Its emit step drops blank chunks, fills in the
 * rest and hands each to the callback before scanning on. chunk_note is the same pass with a
 * callback that collects.
 */
#include "core/chunking.h"

#include <functional>
#include <optional>

#include "base/hash.h"
#include "base/ulid.h"
#include "base/unicode.h"
#include "core/text_scan.h"

namespace velloran::core {

namespace {

using text::next_char;

// Limits count characters plus one per line.
constexpr std::size_t kSoftLimit = 1200;
// Compared with ">", so a chunk closes once it reaches 2200.
constexpr std::size_t kHardLimit = 2199;
constexpr std::size_t kPreviewChars = 200;
constexpr std::size_t kMaxHeadingLevel = 6;

struct Heading {
  std::size_t level;
  std::string text;
};

// Characters of valid UTF-8: every byte that is not a continuation byte.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_fence(std::string_view text) {
  // Any indentation is allowed, and text after the marks, as in "```py", does not matter.
  const std::string_view t = base::trim_start(text);
  return t.starts_with("```") || t.starts_with("~~~");
}

std::optional<Heading> heading_of(std::string_view text) {
  const std::string_view t = base::trim_end(text);
  std::size_t level = 0;
  while (level < t.size() && t[level] == '#') ++level;
  // The line is already trimmed at its end, so "# " has shrunk to "#" and fails here for having no
  // text.
  if (level == 0 || level > kMaxHeadingLevel || level >= t.size()) return std::nullopt;
  if (t[level] != ' ' && t[level] != '\t') return std::nullopt;
  const std::string_view rest = base::trim(t.substr(level));
  if (rest.empty()) return std::nullopt;
  // Closing hashes are kept: "## B ##" gives level 2 and "B ##".
  return Heading{level, std::string(rest)};
}

std::string join_path(const std::vector<Heading>& stack) {
  std::string path;
  for (const auto& h : stack) {
    if (!path.empty()) path.append(" / ");
    path.append(h.text);
  }
  return path;
}

std::int32_t i32(std::size_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

void for_each_chunk(std::string_view body, std::string_view title, const std::function<void(Chunk&&)>& fn) {
  std::string_view hash_title = base::trim(title);
  if (hash_title.empty()) hash_title = "none";
  std::int32_t count = 0;
  // Lines first..last (exclusive, counted from 0) under `heading_path`: their texts joined with
  // line feeds are the body from the first line's start to the end of the last line's text.
  auto emit = [&](const std::string& heading_path, std::size_t first, std::size_t last, std::size_t start,
                  std::size_t text_end, std::size_t end) {
    const std::string_view line_text = body.substr(start, text_end - start);
    // Returning before count++ keeps chunk_idx free of gaps when a blank chunk is dropped.
    if (base::trim(line_text).empty()) return;
    Chunk c;
    c.content_preview = std::string(base::take_chars(line_text, kPreviewChars));
    c.token_count = i32(text::count_words(line_text));
    if (heading_path.empty()) {
      c.text = std::string(line_text);
    } else {
      c.text.reserve(heading_path.size() + 2 + line_text.size());
      c.text.append(heading_path).append("\n\n").append(line_text);
    }
    // Hashes the text with its heading path, so moving a passage under another heading changes the
    // hash. The id is not part of it.
    base::Sha256 sha;
    sha.update("title: ");
    sha.update(hash_title);
    sha.update(" | text: ");
    sha.update(c.text);
    const auto digest = sha.finish();
    c.content_hash = base::to_hex(digest.data(), digest.size());
    c.id = base::new_ulid();
    c.heading_path = heading_path;
    c.start_line = i32(first + 1);
    // An exclusive end counted from 0 is the same number as an inclusive end counted from 1, so
    // only first needs the + 1.
    c.end_line = i32(last);
    c.start_byte = i32(start);
    c.end_byte = i32(end);
    c.chunk_idx = count++;
    fn(std::move(c));
  };

  std::vector<Heading> stack;
  std::string path;
  bool in_fence = false;
  std::size_t running = 0;
  std::size_t first = 0;        // the first line of the open chunk
  std::size_t first_start = 0;  // where it starts
  // Kept because a heading closes the chunk at the line before it, whose ends are otherwise gone
  // by then.
  std::size_t prev_text_end = 0, prev_end = 0;  // the line before the current one
  std::size_t i = 0;
  for (std::size_t pos = 0; pos < body.size(); ++i) {
    const std::size_t lf = body.find('\n', pos);
    const std::size_t start = pos;
    const std::size_t text_end = lf == std::string_view::npos ? body.size() : lf;
    const std::size_t end = lf == std::string_view::npos ? body.size() : lf + 1;
    pos = end;
    const std::string_view text = body.substr(start, text_end - start);
    // The extra one is added even for a last line without a line feed.
    const std::size_t length = chars(text) + 1;
    const bool fence = is_fence(text);
    // Tested before headings and limits, so a "#" line inside a fence is plain text and no cut
    // happens there. The length still counts, so the first ordinary line after a long fence can
    // close the chunk.
    if (in_fence || fence) {
      running += length;
      in_fence = in_fence ? !fence : true;
    } else if (auto heading = heading_of(text)) {
      // first equals i when the body starts with a heading or a limit has just closed a chunk;
      // then there is nothing to emit.
      if (first < i) emit(path, first, i, first_start, prev_text_end, prev_end);
      while (!stack.empty() && stack.back().level >= heading->level) stack.pop_back();
      // Headings of the same or a deeper level are gone by now: after "# A" and "## B", a "# C"
      // leaves just C.
      stack.push_back(std::move(*heading));
      path = join_path(stack);
      first = i;
      first_start = start;
      running = length;
    } else {
      running += length;
      const bool blank = base::trim(text).empty();
      // The current line is included before the cut, so a line is never split. The path stays, and
      // the next chunk continues under the same headings.
      if (running > kHardLimit || (blank && running >= kSoftLimit)) {
        emit(path, first, i + 1, first_start, text_end, end);
        first = i + 1;
        first_start = end;
        running = 0;
      }
    }
    prev_text_end = text_end;
    prev_end = end;
  }
  // Emits what is still open at the end, an unclosed fence included.
  if (first < i) emit(path, first, i, first_start, prev_text_end, prev_end);
}

std::vector<Chunk> chunk_note(std::string_view body, std::string_view title) {
  std::vector<Chunk> chunks;
  for_each_chunk(body, title, [&](Chunk&& c) { chunks.push_back(std::move(c)); });
  return chunks;
}

}  // namespace velloran::core
