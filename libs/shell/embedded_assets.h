// Web front ends compiled into the program: a constant table of brotli-compressed files under
// perfect-hash lookup, with the content-security-policy hash sources of its scripts and of the
// inline blocks of its pages. The build step (shell/bin/asset_pack.cpp) walks the front end's
// build output and writes the table as C++ with the stored streams embedded by `.incbin`; the
// program wraps it in `EmbeddedAssets`, which the shell serves pages from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/perfect_hash.h"
#include "shell/assets.h"

namespace velloran::shell {

// One stored file: its key ("/index.html") and where its compressed stream lies in the data.
struct AssetTableEntry {
  std::string_view key;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// One page's own hash sources (those of its inline scripts and styles).
struct PageHashEntry {
  std::string_view key;
  std::span<const CspHashSource> sources;
};

// The constant tables, as the build step writes them. Both maps are perfect-hash maps
// (base/perfect_hash.h): entries[i] sits at the position its key hashes to.
struct AssetTables {
  std::uint64_t table_key = 0;
  std::span<const base::PhfDisplacement> displacements;
  std::span<const AssetTableEntry> entries;
  std::string_view data;  // every stored stream, back to back
  std::span<const CspHashSource> global_hashes;  // one per script file, in key order
  std::uint64_t page_table_key = 0;
  std::span<const base::PhfDisplacement> page_displacements;
  std::span<const PageHashEntry> pages;
};

// The asset interface over constant tables. Nothing is cached: every get_asset() looks the key
// up and decompresses its stream again, into a buffer of its own, so any number of threads may
// read at once.
class EmbeddedAssets final : public Assets {
 public:
  explicit EmbeddedAssets(const AssetTables& tables) : tables_(tables) {}

  // nullopt for a key that is not stored, and for a stream that does not decompress whole.
  std::optional<std::string> get_asset(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::string_view>> iterate_assets() const override;
  std::vector<CspHashSource> page_csp_hashes(std::string_view page_key) const override;

  // The stored (compressed) stream under `key`, without decompressing it.
  std::optional<std::string_view> stored(std::string_view key) const;

 private:
  const AssetTables& tables_;
};

// A complete brotli stream decompressed; nullopt when it is damaged, cut short or followed by
// more bytes.
std::optional<std::string> brotli_decompress(std::string_view stream);

// "'sha256-" + base64 of the SHA-256 of `content` + "'".
std::string csp_hash_source(std::string_view content);

// The inline scripts and styles of an HTML page: the text of every <script> element without a
// src attribute and of every <style> element, as the browser hashes it (line ends normalised
// to "\n"). Comments are skipped.
std::vector<std::pair<CspHashSource::Kind, std::string>> inline_blocks(std::string_view html);

}  // namespace velloran::shell
