/*
 * Pins by example what parse_note, parse_note_taking and classify_cover_ref return. Several tests
 * are tables: each row holds a text and the fields expected from it, and one loop compares them,
 * so a new rule usually means a new row. The shared parse helper unwraps the result and reports a
 * refused text as a test failure. The tests share no state. Refusal of invalid UTF-8 and the
 * reading of a very large body call the parser directly, because they need the error or the
 * overload that takes the text over.
 */
#include "core/parser.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace velloran::core {
namespace {

using Strings = std::vector<std::string>;
using Kind = CoverRef::Kind;

// Appends the parts left to right with a fold over the comma operator, so literals and std::string
// values can be mixed. No parts give an empty string.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

ParsedNote parse(std::string_view text) {
  auto note = parse_note(text);
  // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that returns
  // void. A refused text is recorded here, and the caller goes on with an empty ParsedNote.
  EXPECT_TRUE(note.has_value()) << text;
  return note ? std::move(*note) : ParsedNote{};
}

// Each edge of inline markup ends a word and puts one space into the excerpt. "foo*bar*baz" is
// therefore three words, and in "[link text](u) ![alt words](a.png)" the link's end, the written
// space and the image's start add up to three spaces. Brackets that form no link, escapes and
// entities stay inside their word. Headings and code blocks give neither words nor excerpt, while
// inline code gives both.
TEST(ParseNote, RunningTextAndWordCount) {
  struct Case {
    std::string name;
    std::string body;
    std::uint32_t words;
    std::string excerpt;
  } cases[] = {
      {"heading counts nowhere", "# Title\nHello world", 2, "Hello world"},
      {"empty heading", "#\n\nHello", 1, "Hello"},
      {"closing hashes", "## Sub ##\nx", 1, "x"},
      {"setext heading", "Title\n=====\nbody", 1, "body"},
      {"backtick fence", "```\none two three\n```\nword", 1, "word"},
      {"tilde fence", "~~~ lang\none two three\n~~~\n\nword", 1, "word"},
      {"indented code", "    one two\n\nword", 1, "word"},
      {"emphasis splits words", "foo*bar*baz", 3, "foo bar baz"},
      {"soft break gives two spaces", "one\ntwo", 2, "one  two"},
      {"hard break", "one  \ntwo", 2, "one  two"},
      {"paragraphs give one space", "one\n\ntwo", 2, "one two"},
      {"inline code counts", "use `a b` now", 4, "use  a b  now"},
      {"brackets and escapes stay in their word", "[not a link \\*x\\* &amp;y", 5, "[not a link *x* &y"},
      {"links and image descriptions", "[link text](u) ![alt words](a.png)", 4, "link text   alt words"},
      {"html is neither counted nor collected", "<div>\nhidden words\n</div>\n\nshown", 1, "shown"},
      {"inline html", "a <b>bold</b> c", 3, "a  bold  c"},
      {"table cells", "| a | b |\n|---|---|\n| c d | e |", 5, "a b c d e"},
      {"task list markers", "- [ ] task one\n- [x] done", 3, "task one done"},
      {"strikethrough", "~~gone~~ here", 2, "gone  here"},
      {"block quote", "> quoted words", 2, "quoted words"},
      {"Japanese is one word", "日本語のテキスト", 1, "日本語のテキスト"},
      {"ideographic space separates", "日本\u3000語", 2, "日本\u3000語"},
      {"nothing", "", 0, ""},
      {"white space only", " \n\t\n", 0, ""},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since neither check below says which row it
    // belongs to.
    SCOPED_TRACE(c.name);
    const ParsedNote note = parse(c.body);
    EXPECT_EQ(note.word_count, c.words);
    EXPECT_EQ(note.excerpt, c.excerpt);
  }
}

TEST(ParseNote, FootnoteDefinitionsCountWhereTheyAreWritten) {
  const ParsedNote note = parse("Para[^1] end.\n\n[^2]: unused def\n\n[^1]: used def\n\nLast para.");
  // A reference such as "[^1]" leaves only a space, which with the written one makes the two
  // spaces after "Para". The eight words are Para, end., unused, def, used, def, Last and para.,
  // so a definition counts even when nothing refers to it.
  EXPECT_EQ(note.word_count, 8u);
  EXPECT_EQ(note.excerpt, "Para  end. unused def used def Last para.");
  // A definition inside a block quote is read inside it, before the quote's later text.
  EXPECT_EQ(parse("> one[^a]\n>\n> [^a]: inner def\n>\n> more\n\nafter").excerpt, "one inner def more after");
  // A label that only looks like a definition inside code adds no text.
  const ParsedNote code = parse("```\n[^x]: y\n```\nword");
  EXPECT_EQ(code.word_count, 1u);
  EXPECT_EQ(code.excerpt, "word");
}

// The limit counts characters and the ellipsis comes on top of it: 201 letters become 200 and "…",
// while exactly 200 stay as they are.
TEST(ParseNote, ExcerptIsCutAt200Characters) {
  const std::string long_word(201, 'a');
  EXPECT_EQ(parse(long_word).excerpt, cat(std::string(200, 'a'), "…"));
  EXPECT_EQ(parse(std::string(200, 'a')).excerpt, std::string(200, 'a'));
  // Each of these characters takes three bytes in UTF-8, so a limit of 200 bytes would fall inside
  // the 67th one. The excerpt must keep 200 whole characters, which are 600 bytes.
  std::string kana;
  for (int i = 0; i < 250; ++i) kana += "あ";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "あ";
  EXPECT_EQ(parse(kana).excerpt, cat(expected, "…"));
}

TEST(ParseNote, RunningTextStopsGrowingButWordsAreAllCounted) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += cat("word", std::to_string(i), "\n\n");
  const ParsedNote note = parse(body);
  EXPECT_EQ(note.word_count, 2000u);
  EXPECT_TRUE(note.excerpt.starts_with("word0 word1 word2"));
  // 200 characters of text and the ellipsis, which counts as one.
  EXPECT_EQ(base::char_count(note.excerpt), 201u);
}

// Links are read from the raw text, so one inside a code fence counts too. A link opens at the
// first "[[", closes at the first "]]" and must stay on one line, which is why "[[[x]]]" gives the
// target "[x" and "[[a [[b]]" gives "a [[b". An empty target is dropped. Duplicates are judged by
// target and embed flag together, with case kept: the four pic.png links leave two entries. A
// backslash is removed only when it stands right before the pipe.
TEST(ParseNote, Links) {
  struct Case {
    std::string body;
    std::vector<LinkEntry> links;
  } cases[] = {
      {"[[Note#Part|Shown]]", {{"Note#Part", false}}},
      {"![[pic.png]] and [[pic.png]] and [[pic.png]] and ![[pic.png]]", {{"pic.png", true}, {"pic.png", false}}},
      {"[[ ]] or [[|x]]", {}},
      {"[[a\nb]]", {}},
      {"[[a]b]]", {{"a]b", false}}},
      {"```\nx [[a]] y\n```", {{"a", false}}},
      {"[[A]] [[a]] [[ a | b ]]", {{"A", false}, {"a", false}}},
      {"[[x^block]] [[y#^b]]", {{"x^block", false}, {"y#^b", false}}},
      {"[[[x]]]", {{"[x", false}}},
      {"[[a [[b]]", {{"a [[b", false}}},
      {"[[a]]", {{"a", false}}},
      {"[[]]", {}},
      {"[[a", {}},
      {"[[a\n]] [[b]]", {{"b", false}}},
      {"!![[x]]", {{"x", true}}},
      // A link inside a table cell escapes its alias pipe.
      {"| [[Note\\|alias]] | ![[pic.png\\|200]] |", {{"Note", false}, {"pic.png", true}}},
      {"[[Note#Part\\|Shown]] [[ Spaced \\| x]]", {{"Note#Part", false}, {"Spaced", false}}},
      {"[[a\\b|x]] [[c\\]]", {{"a\\b", false}, {"c\\", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse(c.body).links, c.links);
  }
}

// A tag may start the line or follow a space, a bracket or another "#", but not a letter or a
// slash, so "a#b" and "x/#part" give none. Digits alone are no tag, while "2024a" is one. A full
// stop belongs to the tag, and a further "#" ends it, so "#a#b#c" gives only "a". Code and link
// destinations are searched as well. The expected lists are in byte order: "Tag" comes before
// "tag", and "Ünï" before "日本語".
TEST(ParseNote, InlineTags) {
  struct Case {
    std::string body;
    Strings tags;
  } cases[] = {
      {"#tag, #Tag, #tag", {"Tag", "tag"}},
      {"#Heading", {"Heading"}},
      {"# Heading", {}},
      {"#2024 and #2024a", {"2024a"}},
      {"a#b and C# and x/#part", {}},
      {"[x](#anchor)", {"anchor"}},
      {"I like #food.", {"food."}},
      {"#a#b#c", {"a"}},
      {"#- and #_/", {"-", "_/"}},
      {"#日本語 #Ünï", {"Ünï", "日本語"}},
      {"```\n#incode\n```", {"incode"}},
      {"##double", {"double"}},
      {"(#paren)", {"paren"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse(c.body).tags, c.tags);
  }
  // Frontmatter tags are normalised, inline ones are not; both land in one sorted set.
  EXPECT_EQ(parse("---\ntags: ['#b', c]\n---\n#a #b").tags, (Strings{"a", "b", "c"}));
}

// The id must end its line, apart from trailing white space, and have a space or tab before it and
// some text before that. The offset is the start of the line, not of the caret: in "a\nb ^one\nc
// ^two\n" the second line starts at byte 2 and the third seven bytes later, at 9. A repeated id
// keeps its first line.
TEST(ParseNote, BlockIds) {
  struct Case {
    std::string body;
    std::vector<BlockEntry> blocks;
  } cases[] = {
      {"Text ^abc-1", {{"abc-1", 0}}},
      {"Text ^", {}},
      {"^abc", {}},
      {"   ^abc", {}},
      {"Text^abc", {}},
      {"Text ^a\nOther ^a", {{"a", 0}}},
      {"a\nb ^one\nc ^two\n", {{"one", 2}, {"two", 9}}},
      {"Line\r\nText ^x \r\n", {{"x", 6}}},
      {"Text ^a!b", {}},
      {"Text\t^id_2", {{"id_2", 0}}},
      {"Text\v^id", {}},
      {"Text ^a ^b", {{"b", 0}}},
      {"Text ^a^b", {}},
      {"日本 ^x", {{"x", 0}}},
      {"Text ^x\u3000", {{"x", 0}}},
      {"```\ncode ^c\n```", {{"c", 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse(c.body).blocks, c.blocks);
  }
}

// The byte-order mark and the frontmatter are gone before offsets are counted, so the first line
// is at 0. "Hello #t ^b1" has 12 bytes and its CRLF two more, which puts the next line at 14. Tags
// and block ids still count as words, hence five.
TEST(ParseNote, OffsetsCountFromTheBody) {
  const ParsedNote note = parse("\xEF\xBB\xBF---\r\nid: A\r\ntags: [x]\r\n---\r\nHello #t ^b1\r\nNext ^b2\r\n");
  EXPECT_EQ(note.frontmatter_id, "A");
  EXPECT_EQ(note.body, "Hello #t ^b1\r\nNext ^b2\r\n");
  EXPECT_EQ(note.tags, (Strings{"t", "x"}));
  EXPECT_EQ(note.blocks, (std::vector<BlockEntry>{{"b1", 0}, {"b2", 14}}));
  EXPECT_EQ(note.word_count, 5u);
}

TEST(ParseNote, NoteThatIsAllFrontmatter) {
  const ParsedNote note =
      parse("---\nid: A\naliases: [B]\ncreated: 2024-03-01\nupdated: 5\ncover: c.png\nx: [1]\n---\n");
  EXPECT_EQ(note.body, "");
  EXPECT_EQ(note.word_count, 0u);
  EXPECT_EQ(note.excerpt, "");
  EXPECT_TRUE(note.links.empty());
  EXPECT_EQ(note.aliases, Strings{"B"});
  // A plain date is read as midnight UTC, while the bare number given for "updated" is already
  // taken as seconds.
  EXPECT_EQ(note.created, 1709251200);
  EXPECT_EQ(note.updated, 5);
  EXPECT_EQ(note.cover, (CoverRef{Kind::Relative, "c.png"}));
  // Fatal, because the next line dereferences the optional. The dump there also shows that the
  // members keep their written order and that dates stay the strings they were.
  ASSERT_TRUE(note.frontmatter);
  EXPECT_EQ(note.frontmatter->dump(), R"({"id":"A","aliases":["B"],"created":"2024-03-01","updated":5,"cover":"c.png","x":[1]})");
}

// A string in the frontmatter wins over the images in the body, even a blank one, which gives an
// empty Relative reference. A number is passed over and the body is searched. There an image with
// an empty destination is skipped, and so is an embed whose name does not end like an image, such
// as doc.pdf. An embed with a slash becomes a VaultPath and one without a Basename. A plain
// wikilink to a picture is no cover.
TEST(ParseNote, Cover) {
  struct Case {
    std::string text;
    CoverRef cover;
  } cases[] = {
      {"---\ncover: https://example.com/a.png\n---\n![](b.png)", {Kind::Url, "https://example.com/a.png"}},
      {"---\ncover: /img/a.png\n---\n", {Kind::VaultPath, "img/a.png"}},
      {"---\ncover: img/a.png\n---\n", {Kind::Relative, "img/a.png"}},
      {"---\ncover: 'C:\\pics\\a.png'\n---\n", {Kind::Url, "C:\\pics\\a.png"}},
      {"---\ncover: '  '\n---\n![](b.png)", {Kind::Relative, ""}},
      {"---\ncover: 7\n---\n![](b.png)", {Kind::Relative, "b.png"}},
      {"![](a.png) then ![[b.png]]", {Kind::Relative, "a.png"}},
      {"![](<>) ![x]( c.png )", {Kind::Relative, "c.png"}},
      {"# ![](h.png)", {Kind::Relative, "h.png"}},
      {"![[Photo.JPG]]", {Kind::Basename, "Photo.JPG"}},
      {"![[img/b.png]]", {Kind::VaultPath, "img/b.png"}},
      {"![[//img/b.png|200]]", {Kind::VaultPath, "img/b.png"}},
      {"![[doc.pdf]] then ![[c.webp]]", {Kind::Basename, "c.webp"}},
      {"![[png]]", {Kind::Basename, "png"}},
      {"[[pic.png]]", {}},
      {"no image at all", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text).cover, c.cover);
  }
}

// The text is trimmed first. Two leading slashes make a Url, while a single one makes a VaultPath
// and is removed. A colon makes a Url only when what precedes it is not empty and looks like a
// scheme, so "C:\\x" is a Url, but ":x", "a b:c" and "a/b:c" are Relative.
TEST(ClassifyCoverRef, Table) {
  struct Case {
    std::string text;
    CoverRef cover;
  } cases[] = {
      {" //cdn/x.png ", {Kind::Url, "//cdn/x.png"}},
      {"//", {Kind::Url, "//"}},
      {"mailto:x", {Kind::Url, "mailto:x"}},
      {"1a+b-c.d:x", {Kind::Url, "1a+b-c.d:x"}},
      {"C:\\x", {Kind::Url, "C:\\x"}},
      {":x", {Kind::Relative, ":x"}},
      {"a b:c", {Kind::Relative, "a b:c"}},
      {"a/b:c", {Kind::Relative, "a/b:c"}},
      {"", {Kind::Relative, ""}},
      {"/", {Kind::VaultPath, ""}},
      {"/a/b.png", {Kind::VaultPath, "a/b.png"}},
      {"a.png", {Kind::Relative, "a.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_cover_ref(c.text), c.cover);
  }
}

TEST(ParseNote, NulReadsAsReplacementCharacter) {
  // Near a "[^" the Markdown parser's own replacement of NUL used to leave half a character.
  constexpr char kBody[] = "s\"co[^r\"-----\0\0\0\0\n-co[^r\"--\0\0ol]] x";
  // The explicit length keeps the NUL bytes inside the text and leaves out only the literal's
  // terminator. Built from the pointer alone, the string would end at the first NUL.
  const std::string body(kBody, sizeof kBody - 1);
  const ParsedNote note = parse(body);
  EXPECT_TRUE(base::is_valid_utf8(note.excerpt)) << note.excerpt;
  EXPECT_EQ(parse(std::string("a\0b", 3)).excerpt, "a\uFFFDb");
}

TEST(ParseNote, TextThatIsNotUtf8IsRefused) {
  // In order: a byte that UTF-8 never uses, a two-byte character cut short, a broken character
  // inside the frontmatter, and an encoded surrogate, which UTF-8 forbids.
  for (std::string_view bad : {"\xFF", "ok \xC3", "---\nid: \xE9\n---\n", "\xED\xA0\x80"}) {
    const auto note = parse_note(bad);
    ASSERT_FALSE(note.has_value());
    EXPECT_EQ(note.error().to_string(), "io error: stream did not contain valid UTF-8");
  }
}

}  // namespace
TEST(ParseNote, AHugeBodyIsReadInPartsWithTheSameCounts) {
  // A unit whose blocks a cut could break: fenced code and an HTML comment with blank lines
  // inside (their text is not counted), a list with an indented paragraph, a block quote, a
  // table. A body of copies of it, too large to read whole, counts exactly the copies' words.
  const std::string unit =
      "# Heading words\n\nSome plain words here.\n\n```\ncode words\n\nmore code words\n```\n\n"
      "<!--\ncomment words\n\nstill a comment\n-->\n\n- item one\n\n  item paragraph words\n\n"
      "> quoted words\n>\n> more quoted\n\n| a | b |\n|---|---|\n| c | d |\n\n~~~~ info\n~~~\nstill code\n\n~~~~\n\n";
  const auto one = parse_note(unit);
  ASSERT_TRUE(one);
  // With no words in the unit, the product compared below would be zero whatever the number of
  // copies.
  ASSERT_GT(one->word_count, 0u);
  std::string body;
  while (body.size() <= (17u << 20)) body += unit;
  // Taken before the image line is added, while the body is nothing but whole copies, so the
  // division is exact. It also has to come before the body is moved away.
  const std::size_t copies = body.size() / unit.size();
  body += "![late](late.png)\n";
  const auto many = parse_note_taking(std::move(body));
  ASSERT_TRUE(many);
  // The one extra word is the image's description, "late".
  EXPECT_EQ(many->word_count, copies * one->word_count + 1);
  // The unit's running text is shorter than 200 characters, so its excerpt has no ellipsis and can
  // be an exact prefix.
  EXPECT_TRUE(many->excerpt.starts_with(one->excerpt)) << many->excerpt;
  // The first image is found in the last part.
  EXPECT_EQ(many->cover.kind, Kind::Relative);
  EXPECT_EQ(many->cover.text, "late.png");
}

}  // namespace velloran::core
