// gen_vault OUT N [SEED]: writes a synthetic vault of N notes into OUT.
//
// The text is natural in shape (natural_text.h): words drawn from a 40,000-word
// vocabulary with Zipf-shaped frequencies, so that a common word is in most notes and a rare one
// in a handful; notes of varied length (about 2.2 KB on average, 10,000 notes about 22 MB) under
// "area-NN/topic-NNN/" folders of 100 notes, with YAML frontmatter (id, tags drawn from a Zipf
// list, aliases for one note in five, created and sometimes updated dates), headings, paragraphs,
// lists, inline tags and block ids; about 1.5 % of the words are wikilinks to other notes by file
// name (some with a heading or block target or a display text, some embeds, some dangling); 8 %
// of the notes are Japanese, Chinese or Korean. Every file's modification time is set from its
// dates, so the notes' update times spread over the years as in a real vault.
//
// The same N and SEED give the same files.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "natural_text.h"

namespace fs = std::filesystem;
using velloran::bench::Zipf;

namespace {

struct Gen {
  std::mt19937_64 rng;
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  bool chance(int percent) { return static_cast<int>(rng() % 100) < percent; }
  bool per_mille(int n) { return static_cast<int>(rng() % 1000) < n; }
};

// ---- natural text ----

struct Note {
  std::string folder;  // "area-NN/topic-NNN"
  std::string stem;    // the file name without ".md", also the note's link name
  std::string text;
  std::int64_t mtime_s = 0;
};

class NaturalVault {
 public:
  NaturalVault(std::size_t total, std::uint64_t seed)
      : total_(total),
        seed_(seed),
        words_(velloran::bench::vocabulary()),
        cjk_(velloran::bench::cjk_vocabulary()),
        particles_(velloran::bench::split_words(velloran::bench::kParticles)),
        endings_(velloran::bench::split_words(velloran::bench::kEndings)),
        chinese_function_(velloran::bench::split_words(velloran::bench::kChineseFunction)),
        korean_particles_(velloran::bench::split_words(velloran::bench::kKoreanParticles)),
        zipf_(words_.size()),
        cjk_zipf_(velloran::bench::kCjkVocabularySize),
        tag_zipf_(kTagCount) {
    // Tags: a few dozen everyday ones first, then words of the vocabulary's middle ranks.
    for (std::string_view t : {"meeting", "project", "idea", "todo", "reading", "journal", "research", "draft",
                               "reference", "review", "person", "book", "travel", "health", "finance", "recipe",
                               "work", "home", "learning", "archive"}) {
      tags_.emplace_back(t);
    }
    for (std::size_t r = 600; tags_.size() < kTagCount; r += 7) tags_.push_back(words_[r]);
  }

  // Which script a note is written in: 92 % English, then Japanese, Chinese and Korean.
  enum class Script { English, Japanese, Chinese, Korean };
  Script script_of(std::size_t i) const {
    const std::uint64_t h = mix(i, 1) % 1000;
    if (h >= 80) return Script::English;
    return h < 50 ? Script::Japanese : h < 70 ? Script::Chinese : Script::Korean;
  }

  // The file name of note i, known to every note that links to it.
  std::string stem_of(std::size_t i) const {
    std::mt19937_64 r(mix(i, 2));
    std::string s;
    switch (script_of(i)) {
      case Script::English: {
        const std::size_t n = 1 + r() % 3;
        for (std::size_t k = 0; k < n; ++k) {
          // Names are made of content words: the commonest few hundred are left out.
          std::size_t rank = zipf_(r);
          while (rank < 300) rank = zipf_(r);
          std::string w = words_[rank];
          if (k == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
          s += (k ? " " : "") + w;
        }
        break;
      }
      case Script::Japanese: s = cjk_.japanese[cjk_zipf_(r)] + cjk_.japanese[cjk_zipf_(r)]; break;
      case Script::Chinese: s = cjk_.chinese[cjk_zipf_(r)] + cjk_.chinese[cjk_zipf_(r)]; break;
      case Script::Korean: s = cjk_.korean[cjk_zipf_(r)] + " " + cjk_.korean[cjk_zipf_(r)]; break;
    }
    return fmt::format("{} {}", s, i);
  }

  Note note(std::size_t i) {
    Gen g{std::mt19937_64(mix(i, 3))};
    Note n;
    n.folder = fmt::format("area-{:02}/topic-{:03}", (i / 100) % 20, i / 2000);
    n.stem = stem_of(i);
    const Script script = script_of(i);

    // Dates between 2021 and the end of 2025; the update at or after the creation.
    const std::int64_t start = 1609459200;  // 2021-01-01
    const std::int64_t created = start + static_cast<std::int64_t>(g.pick(5 * 365)) * 86400 +
                                 static_cast<std::int64_t>(g.pick(86400));
    const std::int64_t updated = std::min<std::int64_t>(
        created + static_cast<std::int64_t>(g.pick(400)) * 86400 + static_cast<std::int64_t>(g.pick(86400)),
        1767225599);
    n.mtime_s = updated;

    std::string& t = n.text;
    t = "---\n";
    t += fmt::format("id: n{:06}\n", i);
    t += "tags: [";
    const std::size_t tag_count = 1 + g.pick(4);
    for (std::size_t k = 0; k < tag_count; ++k) t += (k ? ", " : "") + tags_[tag_zipf_(g.rng)];
    t += "]\n";
    if (g.chance(20)) {
      t += fmt::format("aliases: [{}", phrase(g, script, 2));
      if (g.chance(30)) t += ", " + phrase(g, script, 1);
      t += "]\n";
    }
    t += fmt::format("created: {}\n", iso_date(created));
    if (g.chance(30)) t += fmt::format("updated: {}\n", iso_date(updated));
    t += "---\n";
    t += "# " + title_case(phrase(g, script, 2 + g.pick(4))) + "\n\n";

    // Note length in words: log-normal, median about 210, a long tail of long notes.
    std::lognormal_distribution<double> length(5.33, 0.75);
    const auto target = static_cast<std::size_t>(std::clamp(length(g.rng), 20.0, 12000.0));
    std::size_t written = 0;
    std::size_t section = 0;
    while (written < target) {
      if (written > 0 || g.chance(60)) {
        t += (g.chance(25) ? "### " : "## ") + title_case(phrase(g, script, 1 + g.pick(4))) + "\n\n";
        ++section;
      }
      const std::size_t paragraphs = 1 + g.pick(3);
      for (std::size_t p = 0; p < paragraphs && written < target; ++p) {
        if (g.chance(15)) {
          for (std::size_t item = 2 + g.pick(4); item > 0; --item) {
            t += "- " + sentence(g, script, 3 + g.pick(8), written, i) + "\n";
          }
        } else {
          const std::size_t sentences = 1 + g.pick(6);
          for (std::size_t k = 0; k < sentences; ++k) {
            if (k > 0 && script != Script::Japanese && script != Script::Chinese) t += ' ';
            t += sentence(g, script, 5 + g.pick(20), written, i);
          }
          if (g.chance(8)) t += " #" + tags_[tag_zipf_(g.rng)];
          if (g.chance(6)) t += fmt::format(" ^b{}", section * 10 + p);
        }
        t += "\n\n";
      }
    }
    return n;
  }

 private:
  static constexpr std::size_t kTagCount = 300;

  std::uint64_t mix(std::size_t i, std::uint64_t stream) const {
    std::uint64_t x = seed_ * 0x9E3779B97F4A7C15ULL + i * 0xBF58476D1CE4E5B9ULL + stream * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ULL;
    return x ^ (x >> 32);
  }

  static std::string iso_date(std::int64_t s) {
    const std::time_t tt = s;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  }

  static std::string title_case(std::string_view s) {
    std::string out(s);
    if (!out.empty() && out.front() >= 'a' && out.front() <= 'z') out.front() = static_cast<char>(out.front() - 'a' + 'A');
    return out;
  }

  std::string word(Gen& g, Script script) {
    switch (script) {
      case Script::English: return words_[zipf_(g.rng)];
      case Script::Japanese: return cjk_.japanese[cjk_zipf_(g.rng)];
      case Script::Chinese: return cjk_.chinese[cjk_zipf_(g.rng)];
      case Script::Korean: return cjk_.korean[cjk_zipf_(g.rng)];
    }
    return {};
  }

  // A few content words, for titles, headings and aliases (the commonest words left out).
  std::string phrase(Gen& g, Script script, std::size_t n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
      std::string w = word(g, script);
      if (script == Script::English) {
        while (w.size() < 4) w = word(g, script);
      }
      const bool spaced = script == Script::English || script == Script::Korean;
      s += (k && spaced ? " " : "") + w;
    }
    return s;
  }

  // A wikilink to another note, in one of the forms notes use.
  std::string link(Gen& g, std::size_t from) {
    std::size_t to = g.pick(total_);
    if (to == from && total_ > 1) to = (to + 1) % total_;
    const std::string name = stem_of(to);
    switch (g.pick(12)) {
      case 0: return fmt::format("[[{}#Overview]]", name);
      case 1: return fmt::format("[[{}#^b{}]]", name, g.pick(3) * 10);
      case 2: return fmt::format("[[{}|{}]]", name, words_[zipf_(g.rng)]);
      case 3: return fmt::format("[[missing {}]]", g.pick(5000));
      case 4: return fmt::format("![[{}]]", name);
      default: return fmt::format("[[{}]]", name);
    }
  }

  std::string sentence(Gen& g, Script script, std::size_t n, std::size_t& written, std::size_t note) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
      ++written;
      const bool linked = g.per_mille(15);
      switch (script) {
        case Script::English: {
          std::string w = linked ? link(g, note) : word(g, script);
          if (k == 0 && !linked) w = title_case(w);
          s += (k ? " " : "") + w;
          if (k + 1 < n && g.chance(6)) s += ',';
          break;
        }
        case Script::Japanese:
          s += linked ? link(g, note) : word(g, script);
          if (k + 1 < n) s += particles_[g.pick(particles_.size())];
          if (k + 1 < n && g.chance(8)) s += "、";
          break;
        case Script::Chinese:
          s += linked ? link(g, note) : word(g, script);
          if (k + 1 < n && g.chance(40)) s += chinese_function_[g.pick(chinese_function_.size())];
          if (k + 1 < n && g.chance(8)) s += "，";
          break;
        case Script::Korean:
          s += (k ? " " : "") + (linked ? link(g, note) : word(g, script));
          if (k + 1 < n && g.chance(50)) s += korean_particles_[g.pick(korean_particles_.size())];
          break;
      }
    }
    switch (script) {
      case Script::English: s += "."; break;
      case Script::Japanese: s += endings_[g.pick(endings_.size())] + "。"; break;
      case Script::Chinese: s += "。"; break;
      case Script::Korean: s += "다."; break;
    }
    return s;
  }

  std::size_t total_;
  std::uint64_t seed_;
  std::vector<std::string> words_;
  velloran::bench::CjkVocabulary cjk_;
  std::vector<std::string> particles_, endings_, chinese_function_, korean_particles_;
  std::vector<std::string> tags_;
  Zipf zipf_, cjk_zipf_, tag_zipf_;
};

bool write_file(const fs::path& file, const std::string& text) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) {
    std::perror(file.c_str());
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: gen_vault OUT N [SEED]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const std::size_t total = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 42;
  std::size_t bytes = 0;
  NaturalVault vault(total, seed);
  for (std::size_t i = 0; i < total; ++i) {
    const Note n = vault.note(i);
    const fs::path dir = out / n.folder;
    if (i % 100 == 0) fs::create_directories(dir);
    const fs::path file = dir / (n.stem + ".md");
    if (!write_file(file, n.text)) return 1;
    const struct timespec times[2] = {{n.mtime_s, 0}, {n.mtime_s, 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
      std::perror(file.c_str());
      return 1;
    }
    bytes += n.text.size();
  }
  std::printf("%s", fmt::format("wrote {} notes, {} bytes\n", total, bytes).c_str());
  return 0;
}
