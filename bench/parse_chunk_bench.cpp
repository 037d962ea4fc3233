// Throughput of the text pipeline that runs for every indexed note: parse (frontmatter, scans,
// CommonMark reading) and chunk, in MB/s over a generated note set. The floor beside it is
// cmark-gfm alone parsing the same bodies with the same extensions, which the parser cannot beat.
#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/chunking.h"
#include "core/fts.h"
#include "core/parser.h"

namespace {

using velloran::core::chunk_note;
using velloran::core::parse_note;

// "window" stands here twice, so it is drawn with a chance of 2 in 36. Changing the length of the
// list alters the generated notes and makes earlier figures incomparable.
constexpr const char* kWords[] = {
    "note",    "vault",   "index",  "search",  "meeting", "project", "idea",    "draft",   "review",
    "garden",  "river",   "system", "design",  "memory",  "signal",  "window",  "letter",  "window",
    "theory",  "example", "the",    "and",     "of",      "with",    "between", "quickly", "under",
    "rather",  "another", "budget", "release", "summary", "context", "history", "quarter", "plan"};
// The draw in note() is written as pick(4), so it has to change together with the number of
// entries here.
constexpr const char* kJapanese[] = {"今日は会議がありました。", "検索の結果を確認する。",
                                     "東京タワーの近くで", "新しいアイデアをメモに残す。"};

// The title is kept apart from the text because chunk_note takes it as its own argument.
struct Note {
  std::string title;
  std::string text;
};

// All draws come from one random stream, so a note depends on its number and on everything drawn
// before it. An added, removed or reordered draw changes all text after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Note note(int n) {
    Note out;
    out.title = "Note " + std::to_string(n);
    std::string& t = out.text;
    if (chance(70)) {
      t += "---\nid: n" + std::to_string(n) + "\ntags: [" + word() + ", " + word() + "]\n";
      // The month runs from 01 to 09 and the day from 10 to 19, as in 2024-03-17, so the date is
      // valid in each month.
      t += "aliases: [\"" + word() + " " + word() + "\"]\ncreated: 2024-0" + std::to_string(1 + pick(9)) + "-1" +
           std::to_string(pick(10)) + "\n";
      if (chance(20)) t += "cover: img/" + word() + ".png\n";
      t += "---\n";
    }
    const int sections = 1 + pick(8);
    for (int s = 0; s < sections; ++s) {
      // The first section goes without a heading half the time, so some bodies open with text that
      // stands under none.
      if (s > 0 || chance(50)) t += std::string(1 + pick(3), '#') + " " + word() + " " + word() + "\n\n";
      const int blocks = 1 + pick(5);
      for (int b = 0; b < blocks; ++b) {
        // Of ten equally likely values, 0 to 5 give a paragraph (60%); list, code block, table and
        // Japanese text get 10% each.
        const int kind = pick(10);
        if (kind < 6) {
          paragraph(t);
        } else if (kind == 6) {
          // The bound is drawn again at each test, giving 3 to 6 items but not evenly: the list
          // stops at 3 with chance 1/4 and at 4 with 3/4 * 1/2 = 3/8. Moving the draw out of the
          // condition would change the whole note set.
          for (int i = 0; i < 3 + pick(4); ++i) {
            t += chance(30) ? "- [ ] " : "- ";
            sentence(t, 4 + pick(8));
            t += "\n";
          }
          t += "\n";
        } else if (kind == 7) {
          // Chosen once and reused below, because a block opened with backticks is not closed by
          // tildes.
          const char* fence = chance(50) ? "```" : "~~~";
          t += std::string(fence) + "cpp\n";
          for (int i = 0; i < 3 + pick(10); ++i) t += "int " + word() + " = " + std::to_string(pick(100)) + ";\n";
          t += std::string(fence) + "\n\n";
        } else if (kind == 8) {
          t += "| " + word() + " | " + word() + " |\n|---|---|\n";
          for (int i = 0; i < 2 + pick(4); ++i) t += "| " + word() + " | " + std::to_string(pick(1000)) + " |\n";
          t += "\n";
        } else {
          for (int i = 0; i < 2 + pick(4); ++i) t += kJapanese[pick(4)];
          t += "\n\n";
        }
      }
    }
    return out;
  }

 private:
  // Gives 0 to n - 1, both included; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  std::string word() { return kWords[pick(static_cast<int>(std::size(kWords)))]; }

  void sentence(std::string& t, int words) {
    for (int i = 0; i < words; ++i) {
      if (i > 0) t += ' ';
      // The limits are cumulative: 0-3 a link (4%), 4-5 a tag (2%), 6-7 bold (2%), 8 code (1%),
      // and the other 91% plain words.
      const int r = pick(100);
      if (r < 4) {
        t += "[[" + word() + " " + word() + "]]";
      } else if (r < 6) {
        t += "#" + word();
      } else if (r < 8) {
        t += "**" + word() + "**";
      } else if (r < 9) {
        t += "`" + word() + "()`";
      } else {
        t += word();
      }
    }
  }

  void paragraph(std::string& t) {
    const int lines = 1 + pick(5);
    for (int l = 0; l < lines; ++l) {
      sentence(t, 8 + pick(16));
      t += '.';
      // Only a paragraph's last line can carry this mark, and the short-circuit means no random
      // number is drawn for the other lines.
      if (l + 1 == lines && chance(15)) t += " ^b" + std::to_string(pick(1000));
      t += '\n';
    }
    t += '\n';
  }

  std::mt19937 rng_;
};

// Built on first use and then shared by all the benchmarks, so they work on identical text. The
// fixed seed repeats it from run to run with the same build.
const std::vector<Note>& notes() {
  static const std::vector<Note> set = [] {
    Generator g(20240301);
    std::vector<Note> v;
    for (int i = 0; i < 3000; ++i) v.push_back(g.note(i));
    return v;
  }();
  return set;
}

// Counts UTF-8 bytes of the text, frontmatter included and titles left out; a Japanese character
// counts as three.
std::int64_t total_bytes() {
  static const std::int64_t bytes = [] {
    std::int64_t n = 0;
    for (const auto& note : notes()) n += static_cast<std::int64_t>(note.text.size());
    return n;
  }();
  return bytes;
}

void BM_ParseAndChunk(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t chunks = 0;
    for (const auto& note : notes()) {
      auto parsed = parse_note(note.text);
      // A note that fails to parse stops the program, since skipping it would make the throughput
      // look better than it is.
      if (!parsed) std::abort();
      chunks += chunk_note(parsed->body, note.title).size();
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  // This counter kind is multiplied by the iterations and divided by the time: 3000 notes over 10
  // iterations in 2 s show as 15000 notes/s.
  state.counters["notes/s"] =
      benchmark::Counter(static_cast<double>(notes().size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseAndChunk)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& note : notes()) benchmark::DoNotOptimize(parse_note(note.text));
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Chunk(benchmark::State& state) {
  std::vector<std::string> bodies;
  // Parsing happens before the timed loop, so only chunking is measured. The rate still uses the
  // full text size, which keeps its MB/s comparable with BM_Parse.
  for (const auto& note : notes()) bodies.push_back(parse_note(note.text)->body);
  for (auto _ : state) {
    for (std::size_t i = 0; i < bodies.size(); ++i) benchmark::DoNotOptimize(chunk_note(bodies[i], notes()[i].title));
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_Chunk)->Unit(benchmark::kMillisecond);

void BM_PrepareFtsText(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& note : notes()) benchmark::DoNotOptimize(velloran::core::prepare_fts_text(note.text));
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_PrepareFtsText)->Unit(benchmark::kMillisecond);

// The floor: cmark-gfm alone, same options and extensions, building and freeing the tree.
void BM_CommonMarkFloor(benchmark::State& state) {
  // Must run before the lookups by name below, which find only registered extensions; outside the
  // loop it is not timed.
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    for (const auto& note : notes()) {
      // A fresh parser per note, with its extensions attached before any text is fed, so that
      // setup is part of the floor.
      cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
      for (const char* name : {"table", "strikethrough", "tasklist"}) {
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
      }
      // The whole text goes in, frontmatter included, which is the size total_bytes counts.
      cmark_parser_feed(parser, note.text.data(), note.text.size());
      cmark_node* doc = cmark_parser_finish(parser);
      // The finished tree belongs to the caller and outlives the parser, so it needs its own free
      // below.
      cmark_parser_free(parser);
      benchmark::DoNotOptimize(doc);
      cmark_node_free(doc);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_CommonMarkFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
