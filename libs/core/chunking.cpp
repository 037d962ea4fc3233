#include "core/chunking.h"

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
constexpr std::size_t kHardLimit = 2199;
constexpr std::size_t kPreviewChars = 200;
constexpr std::size_t kMaxHeadingLevel = 6;

struct Line {
  std::string_view text;  // without its line feed
  std::size_t start;
  std::size_t end;  // after the line feed
};

struct Pending {
  std::string heading_path;
  std::size_t first;
  std::size_t last;  // exclusive
};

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

std::vector<Line> split_lines(std::string_view body) {
  std::vector<Line> lines;
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t lf = body.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back({body.substr(pos), pos, body.size()});
      break;
    }
    lines.push_back({body.substr(pos, lf - pos), pos, lf + 1});
    pos = lf + 1;
  }
  return lines;
}

bool is_fence(std::string_view text) {
  const std::string_view t = base::trim_start(text);
  return t.starts_with("```") || t.starts_with("~~~");
}

std::optional<Heading> heading_of(std::string_view text) {
  const std::string_view t = base::trim_end(text);
  std::size_t level = 0;
  while (level < t.size() && t[level] == '#') ++level;
  if (level == 0 || level > kMaxHeadingLevel || level >= t.size()) return std::nullopt;
  if (t[level] != ' ' && t[level] != '\t') return std::nullopt;
  const std::string_view rest = base::trim(t.substr(level));
  if (rest.empty()) return std::nullopt;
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

std::vector<Chunk> chunk_note(std::string_view body, std::string_view title) {
  const std::vector<Line> lines = split_lines(body);

  std::vector<Pending> pending;
  std::vector<Heading> stack;
  std::string path;
  bool in_fence = false;
  std::size_t running = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view text = lines[i].text;
    const std::size_t length = chars(text) + 1;
    const bool fence = is_fence(text);
    if (in_fence) {
      running += length;
      if (fence) in_fence = false;
      continue;
    }
    if (fence) {
      running += length;
      in_fence = true;
      continue;
    }
    if (auto heading = heading_of(text)) {
      if (first < i) pending.push_back({path, first, i});
      while (!stack.empty() && stack.back().level >= heading->level) stack.pop_back();
      stack.push_back(std::move(*heading));
      path = join_path(stack);
      first = i;
      running = length;
      continue;
    }
    running += length;
    const bool blank = base::trim(text).empty();
    if (running > kHardLimit || (blank && running >= kSoftLimit)) {
      pending.push_back({path, first, i + 1});
      first = i + 1;
      running = 0;
    }
  }
  if (first < lines.size()) pending.push_back({path, first, lines.size()});

  std::string_view hash_title = base::trim(title);
  if (hash_title.empty()) hash_title = "none";

  std::vector<Chunk> chunks;
  for (auto& p : pending) {
    std::string line_text;
    for (std::size_t i = p.first; i < p.last; ++i) {
      if (i > p.first) line_text.push_back('\n');
      line_text.append(lines[i].text);
    }
    if (base::trim(line_text).empty()) continue;

    Chunk c;
    c.content_preview = std::string(base::take_chars(line_text, kPreviewChars));
    c.token_count = i32(text::count_words(line_text));
    if (p.heading_path.empty()) {
      c.text = std::move(line_text);
    } else {
      c.text.reserve(p.heading_path.size() + 2 + line_text.size());
      c.text.append(p.heading_path).append("\n\n").append(line_text);
    }
    base::Sha256 sha;
    sha.update("title: ");
    sha.update(hash_title);
    sha.update(" | text: ");
    sha.update(c.text);
    const auto digest = sha.finish();
    c.content_hash = base::to_hex(digest.data(), digest.size());
    c.id = base::new_ulid();
    c.heading_path = std::move(p.heading_path);
    c.start_line = i32(p.first + 1);
    c.end_line = i32(p.last);
    c.start_byte = i32(lines[p.first].start);
    c.end_byte = i32(lines[p.last - 1].end);
    c.chunk_idx = i32(chunks.size());
    chunks.push_back(std::move(c));
  }
  return chunks;
}

}  // namespace velloran::core
