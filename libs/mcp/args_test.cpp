/*
 * Pins down how tool arguments are decoded and how they are described to clients. A table of JSON
 * inputs goes through decode_args and is checked against exact error texts, while a second test
 * looks at the values read_args puts into the structs. The schema tests mainly compare compact
 * JSON text rather than parsed values, so a changed key order or a reworded description fails them
 * too.
 */
#include "mcp/args.h"

#include <gtest/gtest.h>

#include "mcp/tools.h"

namespace velloran::mcp {
namespace {

// Folds both outcomes into one string so that a table row can hold the expectation: "ok" for
// success, otherwise the error message. The code check is a non-fatal EXPECT, so a wrong code is
// reported and the message is still returned and compared.
template <class R>
std::string decode_error(const char* arguments) {
  auto r = decode_args<R>(Json::parse(arguments));
  if (r) return "ok";
  EXPECT_EQ(r.error().code, kInvalidParams);
  return r.error().message;
}

TEST(ArgDecoding, ErrorsNameTheFirstBadValueThenTheMissingField) {
  struct Case {
    // Each instantiation of decode_error has this same signature, which lets one table mix several
    // argument structs.
    std::string (*decode)(const char*);
    const char* args;
    const char* message;  // after "failed to deserialize parameters: ", or "ok"
  };
  // Rows pair limits with their neighbours: 4294967295 fits u32 and 4294967296 does not, and
  // 9223372036854775808 is one past the largest i64. A number of the right kind but out of range
  // gives "invalid value"; a wrong kind, such as 1.5 or "5" for an integer, gives "invalid type".
  // Unknown members are ignored and names are case-sensitive, so "Path" leaves `path` missing.
  // Null is accepted for max_chars but not for include_related, which may only be omitted or be a
  // boolean.
  const Case cases[] = {
      {decode_error<ReadNoteArgs>, "{}", "missing field `path`"},
      {decode_error<ReadNoteArgs>, "null", "missing field `path`"},
      {decode_error<ReadNoteArgs>, R"({"Path":"a.md"})", "missing field `path`"},
      {decode_error<ReadNoteArgs>, R"({"path":"a.md","extra":[1,2]})", "ok"},
      {decode_error<ReadNoteArgs>, R"({"path":"a.md","max_chars":-1})", "invalid value: integer `-1`, expected u32"},
      {decode_error<ReadNoteArgs>, R"({"path":"a.md","max_chars":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {decode_error<ReadNoteArgs>, R"({"path":"a.md","max_chars":4294967295})", "ok"},
      {decode_error<ReadNoteArgs>, R"({"path":"a.md","max_chars":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {decode_error<ReadNoteArgs>, R"({"path":"a.md","max_chars":"5"})", "invalid type: string \"5\", expected u32"},
      {decode_error<ReadNoteArgs>, R"({"path":"a.md","max_chars":null})", "ok"},
      {decode_error<ReadNoteArgs>, R"({"path":"a.md","include_related":null})", "invalid type: null, expected a boolean"},
      {decode_error<ReadNoteArgs>, R"({"path":7})", "invalid type: integer `7`, expected a string"},
      {decode_error<ReadNoteArgs>, R"({"path":true})", "invalid type: boolean `true`, expected a string"},
      {decode_error<ReadNoteArgs>, R"({"path":{}})", "invalid type: map, expected a string"},
      {decode_error<ReadNoteArgs>, R"({"path":null})", "invalid type: null, expected a string"},
      // The first bad member wins over a later one and over a missing field.
      {decode_error<ReadNoteArgs>, R"({"max_chars":"x","path":1})", "invalid type: string \"x\", expected u32"},
      {decode_error<ReadNoteArgs>, "[1]", "invalid type: sequence, expected struct ReadNoteArgs"},
      {decode_error<SearchArgs>, "{}", "ok"},
      {decode_error<SearchArgs>, R"({"min_words":-5})", "ok"},
      {decode_error<SearchArgs>, R"({"min_words":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {decode_error<SearchArgs>, R"({"limit":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {decode_error<SearchArgs>, R"({"starred_only":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {decode_error<CreateArgs>, R"({"path":"a.md","content":"","tags":["a",3]})",
       "invalid type: integer `3`, expected a string"},
      {decode_error<CreateArgs>, R"({"path":"a.md","content":"","tags":"a"})", "invalid type: string \"a\", expected a sequence"},
      {decode_error<CreateArgs>, R"({"path":"a.md"})", "missing field `content`"},
      {decode_error<DiffArg>, R"({"path":"a.md"})", "missing field `from`"},
      {decode_error<DiffArg>, R"({"path":"a.md","from":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {decode_error<DiffArg>, R"({"path":"a.md","from":-9223372036854775808,"to":null})", "ok"},
      {decode_error<VersionArg>, R"({"path":"a.md","version_id":"3"})", "invalid type: string \"3\", expected i64"},
      {decode_error<RenameArgs>, R"({"path":"a.md"})", "missing field `new_path`"},
  };
  for (const auto& c : cases) {
    // Adds the input to any failure below, including one raised inside decode_error, since the
    // trace is still in scope when decode runs.
    SCOPED_TRACE(c.args);
    // The string_view makes this a comparison of characters; == on two const char* would compare
    // addresses.
    const std::string expected =
        std::string_view(c.message) == "ok" ? "ok" : std::string("failed to deserialize parameters: ") + c.message;
    EXPECT_EQ(c.decode(c.args), expected);
  }
}

TEST(ArgDecoding, FillsFieldsAndDefaults) {
  // Covers three ways a member can be unset or look unset: an explicit 0 must arrive as the value
  // 0, a null heading must read as absent, and the omitted include_related must become false.
  auto r = read_args<ReadNoteArgs>(Json::parse(R"({"path":"n/a.md","max_chars":0,"heading":null})"));
  // ASSERT rather than EXPECT, because the lines after it dereference the result and must not run
  // on a failed one.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "n/a.md");
  EXPECT_EQ(r->max_chars, 0u);
  EXPECT_FALSE(r->heading);
  EXPECT_FALSE(r->include_related);

  auto d = read_args<DiffArg>(Json::parse(R"({"path":"p","from":-4,"to":5})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->from, -4);
  EXPECT_EQ(d->to, 5);

  auto c = read_args<CreateArgs>(Json::parse(R"({"path":"p","content":"x","tags":["a","b"]})"));
  ASSERT_TRUE(c);
  // The parentheses around the vector are needed: the preprocessor would otherwise split the macro
  // arguments at the comma inside the braces.
  EXPECT_EQ(c->tags, (std::vector<std::string>{"a", "b"}));
}

TEST(ArgSchemas, PathArgIsWrittenInKeywordOrder) {
  EXPECT_EQ(dump_compact(*cached_arg_schema<PathArg>()),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"PathArg","type":"object",)"
            R"("properties":{"path":{"description":"Note path relative to the Velloran root, e.g. \"notes/idea.md\".",)"
            R"("type":"string"}},"required":["path"]})");
}

TEST(ArgSchemas, PropertyKeywordsByValueKind) {
  const Json search = build_arg_schema<SearchArgs>();
  EXPECT_EQ(search["properties"].size(), 16u);
  // With no mandatory member the keyword is left out altogether, not written as an empty array.
  // This agrees with the "{}" row for SearchArgs above, which decodes to "ok".
  EXPECT_FALSE(search.contains("required"));
  // Being nullable and having a default are separate: limit and offset both allow null, but only
  // offset carries "default":null. The unsigned kinds also get "minimum":0, which the signed
  // min_words lacks, in line with -5 being accepted for it above.
  EXPECT_EQ(dump_compact(search["properties"]["limit"]),
            R"({"description":"Max number of results (default 20, max 100).","type":["integer","null"],)"
            R"("format":"uint32","minimum":0})");
  EXPECT_EQ(dump_compact(search["properties"]["offset"]),
            R"({"description":"Number of results to skip (for paging: offset = page * limit).",)"
            R"("type":["integer","null"],"format":"uint32","minimum":0,"default":null})");
  EXPECT_EQ(dump_compact(search["properties"]["min_words"]),
            R"({"description":"Minimum word count.","type":["integer","null"],"format":"int32","default":null})");
  EXPECT_EQ(dump_compact(search["properties"]["query"]["type"]), R"(["string","null"])");
  EXPECT_FALSE(search["properties"]["query"].contains("default"));
  EXPECT_EQ(dump_compact(search["properties"]["starred_only"]["type"]), R"(["boolean","null"])");

  const Json read = build_arg_schema<ReadNoteArgs>();
  EXPECT_EQ(dump_compact(read["required"]), R"(["path"])");
  EXPECT_EQ(read["properties"]["include_related"]["type"], "boolean");
  // A plain boolean with a default is neither required nor nullable, matching the decoder, which
  // fills in false when it is omitted and rejects null.
  EXPECT_EQ(dump_compact(read["properties"]["include_related"]["default"]), "false");

  const Json diff = build_arg_schema<DiffArg>();
  EXPECT_EQ(dump_compact(diff["required"]), R"(["path","from"])");
  EXPECT_EQ(dump_compact(diff["properties"]["from"]),
            R"({"description":"Base version id (from note_history).","type":"integer","format":"int64"})");
  EXPECT_EQ(dump_compact(diff["properties"]["to"]["type"]), R"(["integer","null"])");

  const Json create = build_arg_schema<CreateArgs>();
  // Inside these raw strings \n is a backslash and an n, the JSON escape for a line break in the
  // description, not a line break in the C++ text.
  EXPECT_EQ(dump_compact(create["properties"]["tags"]),
            R"({"description":"Tags to set on the note (without the leading '#'). A YAML frontmatter\nblock is )"
            R"(generated automatically. Omit if `content` already contains\nits own frontmatter.",)"
            R"("type":["array","null"],"items":{"type":"string"},"default":null})");
  EXPECT_EQ(dump_compact(create["required"]), R"(["path","content"])");

  const Json edit = build_arg_schema<EditArgs>();
  // replace_all is not listed, so a client may omit it; edit_note then takes it as false.
  EXPECT_EQ(dump_compact(edit["required"]), R"(["path","old_string","new_string"])");
}

TEST(ArgSchemas, NoRefsAnywhere) {
  for (const Json& s : {build_arg_schema<SearchArgs>(), build_arg_schema<ListArgs>(), build_arg_schema<CreateArgs>()}) {
    const std::string text = dump_compact(s);
    // Searching the serialised text finds a reference at any depth, so nested schemas such as the
    // items of tags must be written in place.
    EXPECT_EQ(text.find("$ref"), std::string::npos);
    EXPECT_EQ(text.find("$defs"), std::string::npos);
  }
}

}  // namespace
}  // namespace velloran::mcp
