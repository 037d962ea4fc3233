#include "core/parser.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_set>

#include "base/unicode.h"
#include "core/text_scan.h"

namespace velloran::core {

namespace {

using text::next_char;

constexpr std::size_t kRunningTextLimit = 4095;
constexpr std::size_t kExcerptChars = 200;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// ---------------------------------------------------------------------------------------------
// Raw scans of the body: they ignore Markdown structure and find their forms inside code too.

std::vector<LinkEntry> scan_links(std::string_view body) {
  std::vector<LinkEntry> out;
  const std::size_t n = body.size();
  // A search for "]]" that failed from `failed_from` up to the line end `failed_to` fails from
  // every later start before that line end as well: remembering it keeps a line full of "[["
  // linear.
  std::size_t failed_from = std::string_view::npos;
  std::size_t failed_to = 0;
  std::size_t i = 0;
  while (i + 3 < n) {
    if (body[i] != '[' || body[i + 1] != '[') {
      ++i;
      continue;
    }
    std::size_t close = std::string_view::npos;
    if (!(failed_from <= i && i < failed_to)) {
      std::size_t j = i + 2;
      for (; j + 1 < n; ++j) {
        if (body[j] == ']' && body[j + 1] == ']') {
          close = j;
          break;
        }
        if (body[j] == '\n') break;
      }
      if (close == std::string_view::npos) {
        failed_from = i;
        failed_to = j;
      }
    }
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    const std::string_view target = wikilink_target(body.substr(i + 2, close - i - 2));
    if (!target.empty()) out.push_back({std::string(target), i > 0 && body[i - 1] == '!'});
    i = close + 2;
  }
  return out;
}

std::vector<LinkEntry> dedupe_links(std::vector<LinkEntry> raw) {
  std::vector<LinkEntry> out;
  std::unordered_set<std::string> seen;
  out.reserve(raw.size());
  for (auto& entry : raw) {
    std::string key = entry.embed ? "E:" : "L:";
    key.append(entry.target);
    if (seen.insert(std::move(key)).second) out.push_back(std::move(entry));
  }
  return out;
}

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A "#" starts a tag unless the character before it is a tag character. A run, once read, ends
// at a character that follows a tag character, so jumping from "#" to "#" and looking back one
// character reads exactly what a walk over every character would.
void scan_tags(std::string_view body, std::set<std::string>& tags) {
  for (std::size_t hash = body.find('#'); hash != std::string_view::npos; hash = body.find('#', hash + 1)) {
    if (hash > 0) {
      std::size_t prev = hash - 1;
      while (prev > 0 && (static_cast<unsigned char>(body[prev]) & 0xC0) == 0x80) --prev;
      if (is_tag_char(next_char(body, prev).code_point)) continue;
    }
    std::size_t end = hash + 1;
    while (end < body.size()) {
      const auto e = next_char(body, end);
      if (!is_tag_char(e.code_point)) break;
      end += e.length;
    }
    const std::string_view run = body.substr(hash + 1, end - hash - 1);
    if (!run.empty() && !all_ascii_digits(run)) tags.emplace(run);
    hash = end - 1;
  }
}

bool is_block_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::vector<BlockEntry> scan_blocks(std::string_view body) {
  std::vector<BlockEntry> out;
  std::unordered_set<std::string_view> seen;
  std::size_t offset = 0;
  while (offset < body.size()) {
    const std::size_t lf = body.find('\n', offset);
    const std::size_t next = lf == std::string_view::npos ? body.size() : lf + 1;
    std::string_view line = body.substr(offset, next - offset);
    const std::size_t line_start = offset;
    offset = next;

    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    line = base::trim_end(line);
    const std::size_t caret = line.rfind('^');
    if (caret == std::string_view::npos || caret == 0) continue;
    const char before = line[caret - 1];
    if (before != ' ' && before != '\t' && before != '\n' && before != '\f' && before != '\r') continue;
    const std::string_view id = line.substr(caret + 1);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_block_id_char)) continue;
    if (base::trim(line.substr(0, caret)).empty()) continue;
    if (seen.insert(id).second) out.push_back({std::string(id), line_start});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// CommonMark reading: running text, word count and the first image.

struct MarkdownReading {
  std::optional<std::string> first_image;
  std::uint64_t words = 0;
  std::string running;
};

void ensure_extensions_registered() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// Labels of everything that looks like a footnote definition ("[^label]:"). The parser drops
// definitions that nothing refers to, so the reading refers to each of them once up front.
std::vector<std::string_view> footnote_labels(std::string_view body) {
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> seen;
  for (std::size_t pos = body.find("[^"); pos != std::string_view::npos; pos = body.find("[^", pos + 2)) {
    std::size_t end = pos + 2;
    while (end < body.size()) {
      const char c = body[end];
      if (c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') break;
      ++end;
    }
    if (end == pos + 2 || end + 1 >= body.size() || body[end] != ']' || body[end + 1] != ':') continue;
    const std::string_view label = body.substr(pos + 2, end - pos - 2);
    if (seen.insert(label).second) out.push_back(label);
  }
  return out;
}

struct Position {
  int line;
  int column;
  auto operator<=>(const Position&) const = default;
};

Position start_of(cmark_node* node) {
  return {cmark_node_get_start_line(node), cmark_node_get_start_column(node)};
}

class Reader {
 public:
  MarkdownReading take() { return std::move(out_); }

  // Walks `node`; before entering any block that starts after the next pending footnote
  // definition, reads that definition first, so definitions count where they were written.
  void walk(cmark_node* node, std::vector<cmark_node*>* pending) {
    cmark_iter* iter = cmark_iter_new(node);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
      cmark_node* cur = cmark_iter_get_node(iter);
      if (ev == CMARK_EVENT_ENTER && pending &&
          (cmark_node_get_type(cur) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) {
        while (next_ < pending->size() && start_of((*pending)[next_]) < start_of(cur)) {
          walk((*pending)[next_++], nullptr);
        }
      }
      handle(ev, cur);
    }
    cmark_iter_free(iter);
  }

  void finish(std::vector<cmark_node*>& pending) {
    while (next_ < pending.size()) walk(pending[next_++], nullptr);
    next_ = 0;  // the next document has footnotes of its own
  }

 private:
  void handle(cmark_event_type ev, cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_HEADING) {
      in_heading_ = ev == CMARK_EVENT_ENTER;
      return;
    }
    if (ev != CMARK_EVENT_ENTER) return;
    switch (type) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE: {
        // Code blocks are leaves here: their text never arrives as text nodes.
        if (in_heading_) return;
        const char* literal = cmark_node_get_literal(node);
        const std::string_view text = literal ? literal : "";
        out_.words += text::count_words(text);
        if (out_.running.size() <= kRunningTextLimit) {
          out_.running.append(text);
          out_.running.push_back(' ');
        }
        return;
      }
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        if (!in_heading_ && out_.running.size() <= kRunningTextLimit) out_.running.push_back(' ');
        return;
      case CMARK_NODE_IMAGE:
        if (!out_.first_image) {
          const char* url = cmark_node_get_url(node);
          const std::string_view dest = base::trim(url ? url : "");
          if (!dest.empty()) out_.first_image = std::string(dest);
        }
        return;
      default:
        return;
    }
  }

  MarkdownReading out_;
  bool in_heading_ = false;
  std::size_t next_ = 0;
};

// Reads one document into `reader`.
void read_document(std::string_view body, Reader& reader) {
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, ext);
    }
  }
  // A paragraph of references to every footnote label, on lines of its own before the body,
  // keeps unreferenced definitions from being dropped. It is skipped when reading.
  const auto labels = footnote_labels(body);
  int prefix_lines = 0;
  if (!labels.empty()) {
    std::string prefix;
    for (const auto label : labels) {
      prefix.append("[^").append(label).append("] ");
    }
    prefix.append("\n\n");
    prefix_lines = 2;
    cmark_parser_feed(parser, prefix.data(), prefix.size());
  }
  // NUL is read as U+FFFD. Replacing it here rather than inside the parser matters: near
  // brackets the parser's own replacement can cut the three-byte U+FFFD in half.
  if (body.find('\0') != std::string_view::npos) {
    std::string replaced;
    replaced.reserve(body.size() + 16);
    for (char c : body) {
      if (c == '\0') {
        replaced.append("\xEF\xBF\xBD");
      } else {
        replaced.push_back(c);
      }
    }
    cmark_parser_feed(parser, replaced.data(), replaced.size());
  } else {
    cmark_parser_feed(parser, body.data(), body.size());
  }
  cmark_node* doc = cmark_parser_finish(parser);
  cmark_parser_free(parser);
  // Adjacent text pieces (split by the parser at brackets, escapes and entities) are one run of
  // text, as written.
  cmark_consolidate_text_nodes(doc);

  // Footnote definitions are moved to the end of the document; read them where they stood.
  std::vector<cmark_node*> blocks;
  std::vector<cmark_node*> footnotes;
  for (cmark_node* child = cmark_node_first_child(doc); child; child = cmark_node_next(child)) {
    if (cmark_node_get_type(child) == CMARK_NODE_FOOTNOTE_DEFINITION) {
      footnotes.push_back(child);
    } else if (prefix_lines == 0 || cmark_node_get_start_line(child) > prefix_lines) {
      blocks.push_back(child);
    }
  }
  std::sort(footnotes.begin(), footnotes.end(),
                   [](cmark_node* a, cmark_node* b) { return start_of(a) < start_of(b); });

  for (cmark_node* block : blocks) reader.walk(block, &footnotes);
  reader.finish(footnotes);
  cmark_node_free(doc);
}

// A body larger than this is read in parts: the parser's tree takes about seven times the text
// it holds, which for a note of hundreds of megabytes is more memory than the machine has.
constexpr std::size_t kReadWholeUpTo = 16u << 20;
constexpr std::size_t kPartSize = 4u << 20;

// Whether `line` (without its line end) opens a fenced code block: up to three spaces, then at
// least three backticks or tildes. Gives the fence's character and length.
std::optional<std::pair<char, std::size_t>> fence_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
  const char c = line[i];
  std::size_t n = 0;
  while (i + n < line.size() && line[i + n] == c) ++n;
  if (n < 3) return std::nullopt;
  return std::pair{c, n};
}

// The end marker of an HTML block that blank lines do not end (<script>, <pre>, <style>,
// <textarea>, comments, processing instructions, declarations, CDATA), when `line` opens one.
std::optional<std::string_view> html_block_end(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  const std::string rest = base::ascii_lower(line.substr(i, 12));
  for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"<script", "</script>"},
                                     {"<pre", "</pre>"}, {"<style", "</style>"}, {"<textarea", "</textarea>"}}) {
    if (rest.starts_with(open) && (rest.size() == open.size() || rest[open.size()] == ' ' ||
                                   rest[open.size()] == '>' || rest[open.size()] == '\t')) {
      return close;
    }
  }
  if (rest.starts_with("<!--")) return "-->";
  if (rest.starts_with("<?")) return "?>";
  if (rest.starts_with("<![cdata[")) return "]]>";
  if (rest.size() >= 3 && rest.starts_with("<!") && rest[2] >= 'a' && rest[2] <= 'z') return ">";
  return std::nullopt;
}

// Where to cut `body` into parts of about kPartSize: only at a line that starts a new block of
// the document whatever came before, that is a line at the left margin that is not blank,
// not a block quote's, after a blank line, outside fenced code and the HTML blocks above.
// Nothing open before such a line reaches past it; what a part may miss is a link reference
// or footnote defined in another part.
std::vector<std::string_view> document_parts(std::string_view body) {
  std::vector<std::string_view> parts;
  std::size_t part_start = 0;
  char fence_char = 0;  // 0: not in a fenced code block
  std::size_t fence_length = 0;
  std::string_view html_end;  // empty: not in such an HTML block
  bool after_blank = false;
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t lf = body.find('\n', pos);
    const std::size_t next = lf == std::string_view::npos ? body.size() : lf + 1;
    std::string_view line = body.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
    if (fence_char != 0) {
      const auto closing = fence_of(line);
      if (closing && closing->first == fence_char && closing->second >= fence_length &&
          line.find_first_not_of(std::string{fence_char, ' ', '\t'}) == std::string_view::npos) {
        fence_char = 0;
      }
    } else if (!html_end.empty()) {
      if (line.find(html_end) != std::string_view::npos) html_end = {};
    } else {
      if (after_blank && !blank && line[0] != ' ' && line[0] != '\t' && line[0] != '>' &&
          pos - part_start >= kPartSize) {
        parts.push_back(body.substr(part_start, pos - part_start));
        part_start = pos;
      }
      if (const auto f = fence_of(line)) {
        fence_char = f->first;
        fence_length = f->second;
      } else if (const auto end = html_block_end(line); end && line.find(*end, 2) == std::string_view::npos) {
        html_end = *end;
      }
    }
    after_blank = blank;
    pos = next;
  }
  parts.push_back(body.substr(part_start));
  return parts;
}

MarkdownReading read_markdown(std::string_view body) {
  ensure_extensions_registered();
  Reader reader;
  if (body.size() <= kReadWholeUpTo) {
    read_document(body, reader);
  } else {
    for (const std::string_view part : document_parts(body)) read_document(part, reader);
  }
  return reader.take();
}

std::string make_excerpt(std::string_view running) {
  const std::string_view t = base::trim(running);
  // The Markdown parser is third-party code: make sure nothing it hands back can put invalid
  // UTF-8 into the index.
  if (!base::is_valid_utf8(t)) return make_excerpt(base::to_valid_utf8(t));
  if (base::char_count(t) <= kExcerptChars) return std::string(t);
  std::string out(base::take_chars(t, kExcerptChars));
  out.append(kEllipsis);
  return out;
}

bool names_image(std::string_view target) {
  static constexpr std::string_view kImageExtensions[] = {"jpeg", "webp", "avif", "heic", "png",
                                                          "jpg",  "gif",  "svg",  "bmp"};
  const std::size_t dot = target.rfind('.');
  const std::string ext = base::ascii_lower(dot == std::string_view::npos ? target : target.substr(dot + 1));
  return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), ext) != std::end(kImageExtensions);
}

CoverRef choose_cover(const Frontmatter& fm, const std::optional<std::string>& first_image,
                      const std::vector<LinkEntry>& links) {
  if (fm.cover) return classify_cover_ref(*fm.cover);
  if (first_image) return classify_cover_ref(*first_image);
  for (const auto& link : links) {
    if (!link.embed || !names_image(link.target)) continue;
    std::string_view target = base::trim(link.target);
    if (target.find('/') != std::string_view::npos) {
      while (target.starts_with('/')) target.remove_prefix(1);
      return {CoverRef::Kind::VaultPath, std::string(target)};
    }
    return {CoverRef::Kind::Basename, std::string(target)};
  }
  return {};
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

std::string_view wikilink_target(std::string_view inner) {
  const std::size_t pipe = inner.find('|');
  if (pipe != std::string_view::npos) {
    inner = inner.substr(0, pipe);
    if (inner.ends_with('\\')) inner.remove_suffix(1);
  }
  return base::trim(inner);
}

CoverRef classify_cover_ref(std::string_view text) {
  const std::string_view t = base::trim(text);
  if (t.size() >= 2 && t.starts_with("//")) return {CoverRef::Kind::Url, std::string(t)};
  const std::size_t colon = t.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    return {CoverRef::Kind::Url, std::string(t)};
  }
  if (t.empty()) return {CoverRef::Kind::Relative, ""};
  if (t.starts_with('/')) return {CoverRef::Kind::VaultPath, std::string(t.substr(1))};
  return {CoverRef::Kind::Relative, std::string(t)};
}

namespace {

ParsedNote parse_split(FrontmatterSplit split) {
  Frontmatter& fm = split.frontmatter;
  ParsedNote note;
  note.body = std::move(split.body);
  const std::string_view body = note.body;

  std::vector<LinkEntry> raw_links = scan_links(body);
  std::set<std::string> tags(fm.tags.begin(), fm.tags.end());
  scan_tags(body, tags);
  MarkdownReading reading = read_markdown(body);
  note.links = dedupe_links(std::move(raw_links));
  note.excerpt = make_excerpt(reading.running);
  note.word_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(reading.words, std::numeric_limits<std::uint32_t>::max()));
  note.tags.assign(tags.begin(), tags.end());
  note.cover = choose_cover(fm, reading.first_image, note.links);
  note.blocks = scan_blocks(body);
  note.frontmatter_id = std::move(fm.id);
  note.aliases = std::move(fm.aliases);
  note.created = fm.created;
  note.updated = fm.updated;
  note.frontmatter = std::move(fm.json);
  return note;
}

}  // namespace

base::Result<ParsedNote, VaultError> parse_note(std::string_view text) {
  if (!base::is_valid_utf8(text)) return base::fail(VaultError::io("stream did not contain valid UTF-8"));
  return parse_split(split_frontmatter(text));
}

base::Result<ParsedNote, VaultError> parse_note_taking(std::string&& text) {
  if (!base::is_valid_utf8(text)) return base::fail(VaultError::io("stream did not contain valid UTF-8"));
  return parse_split(split_frontmatter_taking(std::move(text)));
}

}  // namespace velloran::core
