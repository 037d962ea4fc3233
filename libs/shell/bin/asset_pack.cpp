// asset_pack: the build step that compiles a web front end into the program.
//
//   asset_pack <front-end folder> <output folder> <qualified function name>
//
// Walks the folder (the front end's build output), compresses every file with brotli, computes
// a content-security-policy hash source for every script and for the inline scripts and styles
// of every HTML page, lays both out as perfect-hash tables, and writes two files to the output
// folder: "assets.bin" (the compressed streams back to back) and "assets.cpp", which embeds
// "assets.bin" with `.incbin` and defines `const velloran::shell::AssetTables& <function>()`.
// The same folder always gives the same output. An empty folder, a file that is neither a
// regular file nor a folder, or output that cannot be written ends it with status 1.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/hash.h"
#include "base/perfect_hash.h"
#include "shell/embedded_assets.h"

namespace fs = std::filesystem;
using velloran::shell::CspHashSource;

namespace {

struct File {
  std::string key;  // "/" + the path below the folder, "/"-separated
  std::string content;
  std::string stored;  // brotli stream
  std::uint32_t offset = 0;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "asset_pack: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die(fmt::format("cannot read {}", p.string()));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) die(fmt::format("cannot read {}", p.string()));
  return s.str();
}

std::string compress(const std::string& content, const std::string& key) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die(fmt::format("brotli could not compress {}", key));
  }
  out.resize(size);
  return out;
}

bool has_extension(std::string_view key, std::initializer_list<std::string_view> exts) {
  std::string lower(key);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::any_of(exts, [&](std::string_view e) { return lower.ends_with(e); });
}

// A C++ string literal holding exactly these bytes.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  return out + "\"";
}

std::string kind_name(CspHashSource::Kind k) {
  return k == CspHashSource::Kind::Script ? "CspHashSource::Kind::Script" : "CspHashSource::Kind::Style";
}

std::string displacements(const velloran::base::PhfLayout& layout) {
  std::string out;
  for (const auto& d : layout.displacements) out += fmt::format("    {{{}u, {}u}},\n", d.d1, d.d2);
  return out;
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) die(fmt::format("cannot write {}", p.string()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: asset_pack <front-end folder> <output folder> <qualified function name>");
  const fs::path root = argv[1];
  const fs::path out_dir = argv[2];
  const std::string function = argv[3];

  std::error_code ec;
  if (!fs::is_directory(root, ec)) die(fmt::format("{} is not a folder", root.string()));
  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) die(fmt::format("{} is not a regular file", it->path().string()));
    File f;
    f.key = "/" + it->path().lexically_relative(root).generic_string();
    f.content = read_file(it->path());
    files.push_back(std::move(f));
  }
  if (ec) die(fmt::format("cannot walk {}: {}", root.string(), ec.message()));
  if (files.empty()) die(fmt::format("{} holds no file: there is no front end to embed", root.string()));
  std::ranges::sort(files, {}, &File::key);

  std::string data;
  for (auto& f : files) {
    f.stored = compress(f.content, f.key);
    if (data.size() + f.stored.size() > UINT32_MAX) die("the front end is larger than 4 GiB");
    f.offset = static_cast<std::uint32_t>(data.size());
    data += f.stored;
  }

  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  auto layout = velloran::base::phf_build(keys);
  if (!layout) die(layout.error());

  struct Page {
    std::string key;
    std::vector<std::pair<CspHashSource::Kind, std::string>> sources;
  };
  std::vector<std::string> global;
  std::vector<Page> pages;
  for (const auto& f : files) {
    if (has_extension(f.key, {".js", ".mjs"})) global.push_back(velloran::shell::csp_hash_source(f.content));
    if (has_extension(f.key, {".html", ".htm"})) {
      Page p{f.key, {}};
      for (const auto& [kind, text] : velloran::shell::inline_blocks(f.content)) {
        p.sources.emplace_back(kind, velloran::shell::csp_hash_source(text));
      }
      pages.push_back(std::move(p));
    }
  }
  std::vector<std::string> page_keys;
  for (const auto& p : pages) page_keys.push_back(p.key);
  velloran::base::PhfLayout page_layout;
  if (!pages.empty()) {
    auto built = velloran::base::phf_build(page_keys);
    if (!built) die(built.error());
    page_layout = std::move(*built);
  }

  fs::create_directories(out_dir, ec);
  const fs::path bin = fs::absolute(out_dir / "assets.bin");
  write_file(bin, data);

  const auto colon = function.rfind("::");
  const std::string ns = colon == std::string::npos ? "" : function.substr(0, colon);
  const std::string name = colon == std::string::npos ? function : function.substr(colon + 2);
  std::string symbol = "velloran_assets_";
  for (const char c : function) symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  std::string incbin_path;
  for (const char c : bin.string()) {
    if (c == '"' || c == '\\') incbin_path += '\\';
    incbin_path += c;
  }

  std::string cpp;
  cpp += fmt::format("// Written by asset_pack from {} files of the front end; do not edit.\n", files.size());
  cpp += "#include \"shell/embedded_assets.h\"\n\n";
  cpp += "// The compressed streams, in the program's read-only data.\nasm(\n";
  for (const std::string& line :
       std::vector<std::string>{fmt::format(".pushsection .rodata.{},\"a\",@progbits", symbol), std::string(".balign 16"),
        ".globl " + symbol, ".hidden " + symbol, symbol + ":", ".incbin \"" + incbin_path + "\"",
        std::string(".popsection")}) {
    cpp += "    " + literal(line + "\n") + "\n";
  }
  cpp += ");\n";
  cpp += fmt::format("extern \"C\" const char {}[];\n\nnamespace {{\n\n", symbol);
  cpp += "using velloran::shell::CspHashSource;\n\n";
  // Part of the compiled text, so a compiler cache never reuses an object built for other data.
  const auto digest = velloran::base::sha256(data);
  cpp += fmt::format("[[maybe_unused]] constexpr const char* kDataSha256 = \"{}\";\n\n",
                     velloran::base::to_hex(digest.data(), digest.size()));
  cpp += "constexpr velloran::base::PhfDisplacement kDisplacements[] = {\n" + displacements(*layout) + "};\n\n";
  cpp += "constexpr velloran::shell::AssetTableEntry kEntries[] = {\n";
  for (const std::size_t k : layout->order) {
    cpp += fmt::format("    {{{}, {}u, {}u}},\n", literal(files[k].key), files[k].offset, files[k].stored.size());
  }
  cpp += "};\n\n";
  if (!global.empty()) {
    cpp += "constexpr CspHashSource kGlobalHashes[] = {\n";
    for (const auto& s : global) cpp += fmt::format("    {{CspHashSource::Kind::Script, {}}},\n", literal(s));
    cpp += "};\n\n";
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].sources.empty()) continue;
    cpp += fmt::format("constexpr CspHashSource kPage{}[] = {{\n", i);
    for (const auto& [kind, s] : pages[i].sources) cpp += fmt::format("    {{{}, {}}},\n", kind_name(kind), literal(s));
    cpp += "};\n\n";
  }
  if (!pages.empty()) {
    cpp += "constexpr velloran::base::PhfDisplacement kPageDisplacements[] = {\n" + displacements(page_layout) +
           "};\n\n";
    cpp += "constexpr velloran::shell::PageHashEntry kPages[] = {\n";
    for (const std::size_t k : page_layout.order) {
      cpp += fmt::format("    {{{}, {}}},\n", literal(pages[k].key),
                         pages[k].sources.empty() ? std::string("{}") : fmt::format("kPage{}", k));
    }
    cpp += "};\n\n";
  }
  cpp += "const velloran::shell::AssetTables kTables{\n";
  cpp += fmt::format("    {}ull,\n    kDisplacements,\n    kEntries,\n", layout->table_key);
  cpp += fmt::format("    std::string_view({}, {}u),\n", symbol, data.size());
  cpp += global.empty() ? "    {},\n" : "    kGlobalHashes,\n";
  if (pages.empty()) {
    cpp += "    0,\n    {},\n    {},\n";
  } else {
    cpp += fmt::format("    {}ull,\n    kPageDisplacements,\n    kPages,\n", page_layout.table_key);
  }
  cpp += "};\n\n}  // namespace\n\n";
  if (!ns.empty()) cpp += fmt::format("namespace {} {{\n", ns);
  cpp += fmt::format("const velloran::shell::AssetTables& {}() {{ return kTables; }}\n", name);
  if (!ns.empty()) cpp += fmt::format("}}  // namespace {}\n", ns);
  write_file(out_dir / "assets.cpp", cpp);
  return 0;
}
