// gen_vault OUT N [SEED]: writes a synthetic vault of N notes into OUT: 100 notes per folder,
// YAML frontmatter (id, tags, aliases, created), headings, paragraphs of words, inline tags,
// wikilinks to other notes (some with "#heading" or "^block" targets, some dangling, some
// embeds), and every tenth note in Japanese. The same N and SEED give the same files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kWords = {
    "index",   "vault",  "note",     "search",  "graph",   "memory", "river",  "garden", "signal", "window",
    "planet",  "copper", "lantern",  "harbor",  "meadow",  "quartz", "violet", "summit", "anchor", "binary",
    "cascade", "delta",  "ember",    "fabric",  "glacier", "hollow", "island", "jungle", "kernel", "ledger",
    "marble",  "nectar", "orbit",    "pillar",  "quiver",  "raven",  "saddle", "timber", "umbra",  "vector",
    "the",     "and",    "of",       "with",    "from",    "into",   "about",  "over",   "under",  "between"};
const std::vector<std::string> kJapanese = {"東京",   "日本語", "検索", "索引",   "記憶", "庭園", "信号", "窓",
                                            "惑星",   "港",     "草原", "水晶",   "頂上", "錨",   "二進", "滝",
                                            "今日は", "明日",   "研究", "ノート", "データベース", "です", "ます", "。"};

struct Gen {
  std::mt19937_64 rng;
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  bool chance(int percent) { return static_cast<int>(rng() % 100) < percent; }
};

std::string note_name(std::size_t i) { return fmt::format("f{:03}/note-{:06}", i / 100, i); }

std::string sentence(Gen& g, bool japanese) {
  std::string s;
  const std::size_t n = 6 + g.pick(14);
  for (std::size_t w = 0; w < n; ++w) {
    if (japanese) {
      s += kJapanese[g.pick(kJapanese.size())];
    } else {
      if (w > 0) s += ' ';
      s += kWords[g.pick(kWords.size())];
    }
  }
  s += japanese ? "。" : ".";
  return s;
}

std::string note_text(Gen& g, std::size_t i, std::size_t total) {
  const bool japanese = i % 10 == 7;
  std::string t = "---\n";
  t += fmt::format("id: n{:06}\n", i);
  t += fmt::format("tags: [{}, t{}]\n", kWords[g.pick(20)], g.pick(50));
  if (g.chance(20)) t += fmt::format("aliases: [Alias {}]\n", i);
  t += fmt::format("created: 2024-{:02}-{:02}\n", 1 + g.pick(12), 1 + g.pick(28));
  t += "---\n";
  t += fmt::format("# {}\n\n", japanese ? "ノート " + std::to_string(i) : "Note " + std::to_string(i));
  const std::size_t sections = 1 + g.pick(4);
  for (std::size_t s = 0; s < sections; ++s) {
    t += fmt::format("## Section {}\n\n", s);
    const std::size_t paragraphs = 1 + g.pick(3);
    for (std::size_t p = 0; p < paragraphs; ++p) {
      const std::size_t sentences = 2 + g.pick(5);
      for (std::size_t k = 0; k < sentences; ++k) {
        if (k > 0 && !japanese) t += ' ';
        t += sentence(g, japanese);
      }
      if (g.chance(40)) {
        const std::size_t j = g.pick(total);
        switch (g.pick(5)) {
          case 0: t += fmt::format(" [[note-{:06}]]", j); break;
          case 1: t += fmt::format(" [[{}#Section 0]]", note_name(j)); break;
          case 2: t += fmt::format(" [[note-{:06}#^b{}]]", j, j % 7); break;
          case 3: t += fmt::format(" [[missing-{}]]", g.pick(1000)); break;
          default: t += fmt::format(" ![[note-{:06}]]", j); break;
        }
      }
      if (g.chance(20)) t += fmt::format(" #{}", kWords[g.pick(20)]);
      if (g.chance(10)) t += fmt::format(" ^b{}", i % 7);
      t += "\n\n";
    }
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_vault OUT N [SEED]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const std::size_t total = std::strtoull(argv[2], nullptr, 10);
  Gen g{std::mt19937_64(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 42)};
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const fs::path file = out / (note_name(i) + ".md");
    if (i % 100 == 0) fs::create_directories(file.parent_path());
    const std::string text = note_text(g, i, total);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) {
      std::perror(file.c_str());
      return 1;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    bytes += text.size();
  }
  std::printf("%s", fmt::format("wrote {} notes, {} bytes\n", total, bytes).c_str());
  return 0;
}
