/*
 * Looks up front-end files in the tables compiled into the program and holds the HTML scan behind
 * the page hashes. A key goes through a perfect hash to one candidate entry, the entry's own key
 * confirms it, and its byte range of the shared data block is then decompressed. The lookups only
 * read `tables_` and cache nothing. inline_blocks and csp_hash_source serve asset_pack at build
 * time, so the hashes of inline blocks that page_csp_hashes returns were computed by them.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <cctype>
#include <memory>

#include "base/base64.h"
#include "base/hash.h"

namespace velloran::shell {
namespace {

// Gives a candidate only: a key that was never in the table can still land on an entry, so callers
// compare the entry's key before using it.
std::optional<std::size_t> position_of(std::string_view key, std::uint64_t table_key,
                                       std::span<const base::PhfDisplacement> displacements, std::size_t entries) {
  // A front end without HTML pages has an empty page table, which leaves nothing to hash into.
  if (entries == 0 || displacements.empty()) return std::nullopt;
  return base::phf_position(base::phf_hashes(key, table_key), displacements, static_cast<std::uint32_t>(entries));
}

// Only `text` is lowered, so `word` must already be lower case. `at` must not exceed text.size(),
// or the unsigned subtraction wraps round.
bool iequals_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

std::size_t ifind(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    if (iequals_at(text, i, word)) return i;
  }
  return std::string_view::npos;
}

// The white space of HTML tags; std::isspace would also accept a vertical tab.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from just after its name; returns the position after its
// ">" (or the end) and whether an attribute named `wanted` is present.
std::pair<std::size_t, bool> scan_attributes(std::string_view html, std::size_t i, std::string_view wanted) {
  bool found = false;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') return {i + 1, found};
    const std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    // The length test keeps a mere prefix from matching: "srcset" has 6 characters against 3 for
    // "src".
    if (i - name_start == wanted.size() && iequals_at(html, name_start, wanted)) found = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i];
        const std::size_t end = html.find(quote, i + 1);
        // Jumping past the closing quote keeps a ">" inside a quoted value from ending the tag. An
        // unclosed quote consumes the rest of the text.
        i = end == std::string_view::npos ? html.size() : end + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return {html.size(), found};
}

// The HTML parser turns "\r\n" and a lone "\r" into "\n" before a script sees its text.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the "\n" of a pair, so "a\r\n\rb" becomes "a\n\nb".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> EmbeddedAssets::stored(std::string_view key) const {
  const auto pos = position_of(key, tables_.table_key, tables_.displacements, tables_.entries.size());
  if (!pos) return std::nullopt;
  const AssetTableEntry& e = tables_.entries[*pos];
  if (e.key != key) return std::nullopt;
  // Compares the size with what remains after the offset, so no sum can overflow: with 100 bytes
  // of data, offset 90 and size 20 fail because 20 > 10.
  if (e.offset > tables_.data.size() || e.size > tables_.data.size() - e.offset) return std::nullopt;
  return tables_.data.substr(e.offset, e.size);
}

// Decompresses anew on each call and returns an owned copy; an unknown key and a damaged stream
// both give nothing.
std::optional<std::string> EmbeddedAssets::get_asset(std::string_view key) const {
  const auto stream = stored(key);
  if (!stream) return std::nullopt;
  return brotli_decompress(*stream);
}

std::vector<std::pair<std::string_view, std::string_view>> EmbeddedAssets::iterate_assets() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(tables_.entries.size());
  for (const auto& e : tables_.entries) out.emplace_back(e.key, tables_.data.substr(e.offset, e.size));
  return out;
}

// A page that is not in the table still gets the global sources.
std::vector<CspHashSource> EmbeddedAssets::page_csp_hashes(std::string_view page_key) const {
  std::vector<CspHashSource> out(tables_.global_hashes.begin(), tables_.global_hashes.end());
  const auto pos = position_of(page_key, tables_.page_table_key, tables_.page_displacements, tables_.pages.size());
  if (pos && tables_.pages[*pos].key == page_key) {
    const auto& own = tables_.pages[*pos].sources;
    out.insert(out.end(), own.begin(), own.end());
  }
  return out;
}

// Decodes in rounds, because the decompressed size is not stored. An empty stream is not a valid
// one and gives nothing.
std::optional<std::string> brotli_decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::string out;
  std::size_t avail_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  for (;;) {
    const std::size_t used = out.size();
    // Room per round is three times the input but at least 4096 bytes: 1000 bytes of input give
    // 4096, 2000 give 6000. Growing may move the buffer, so `next_out` is computed again each
    // round, while the input position carries over.
    out.resize(used + std::max<std::size_t>(stream.size() * 3, 4096));
    std::size_t avail_out = out.size() - used;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Cuts the unused tail, so the next round appends directly after the decoded bytes.
    out.resize(out.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
      return out;
    }
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // damaged or cut short
  }
}

// The single quotes are part of the policy syntax and belong to the source.
std::string csp_hash_source(std::string_view content) {
  const base::Sha256Digest d = base::sha256(content);
  return "'sha256-" + base::base64_encode(std::span<const std::uint8_t>(d)) + "'";
}

// Collects the texts a browser would hash, in document order. For "<script>a\r\nb</script>" the
// body starts at 8 and ends at 12, "a\nb" is recorded, and the scan resumes at 21.
std::vector<std::pair<CspHashSource::Kind, std::string>> inline_blocks(std::string_view html) {
  std::vector<std::pair<CspHashSource::Kind, std::string>> out;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i).starts_with("<!--")) {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    struct Element {
      std::string_view name;
      CspHashSource::Kind kind;
    };
    const Element* element = nullptr;
    static constexpr Element kElements[] = {{"script", CspHashSource::Kind::Script},
                                            {"style", CspHashSource::Kind::Style}};
    for (const auto& e : kElements) {
      const std::size_t after = i + 1 + e.name.size();
      // The name must end here, so "<scripts>" is no script. iequals_at runs first and ensures
      // that `after` is at most html.size().
      if (iequals_at(html, i + 1, e.name) &&
          (after == html.size() || is_space(html[after]) || html[after] == '>' || html[after] == '/')) {
        element = &e;
      }
    }
    if (element == nullptr) {
      ++i;
      continue;
    }
    const auto [body_start, has_src] = scan_attributes(html, i + 1 + element->name.size(), "src");
    const std::string closing = "</" + std::string(element->name);
    std::size_t body_end = ifind(html, closing, body_start);
    if (body_end == std::string_view::npos) body_end = html.size();
    // A script with `src` runs the external file and not its body, so the body needs no hash;
    // `src` means nothing on a style.
    if (element->kind == CspHashSource::Kind::Style || !has_src) {
      out.emplace_back(element->kind, normalize_newlines(html.substr(body_start, body_end - body_start)));
    }
    const std::size_t close = html.find('>', body_end);
    // Resuming behind the end tag keeps markup inside a script's strings from being taken for
    // elements.
    i = close == std::string_view::npos ? html.size() : close + 1;
  }
  return out;
}

}  // namespace velloran::shell
