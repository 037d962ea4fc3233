/*
 * Checks the text of the generated TypeScript module, the refusals, and the way the file reaches
 * the disk. Small builders make type expressions, definitions and commands by hand, and add()
 * enters definitions into a TypeTable under a chosen id. A test fills a table and a command list,
 * then passes both to render_typescript for the text alone or to export_bindings for the file. Two
 * expected files pin whole outputs, while the real registry and the refusals are matched by
 * fragments.
 */
#include "app/bindings/typescript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands/table.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/file_checks.h"

namespace velloran::app::bindings {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_all;

TypeExpr prim(Primitive p) { return TypeExpr::primitive_of(p); }
TypeExpr text() { return prim(Primitive::Text); }
// Makes a use of a type, not its definition. The renderer prints the name and arguments and looks
// the id up just for a map key, so ids may stay unregistered elsewhere, as id 0 does for the
// generic parameter T.
TypeExpr ref(std::string name, std::uint64_t id, std::vector<TypeExpr> args = {}) {
  TypeExpr t = TypeExpr::reference_to(TypeId{std::move(name), id});
  t.items = std::move(args);
  return t;
}

FieldDef field(std::string name, TypeExpr type) {
  FieldDef f;
  f.name = std::move(name);
  f.type = std::move(type);
  return f;
}

TypeExpr record(std::vector<FieldDef> fields) {
  TypeExpr t;
  t.kind = TypeExpr::Kind::Record;
  t.fields = std::move(fields);
  return t;
}

VariantDef variant(std::string name, std::string docs = {}, std::optional<Deprecation> deprecated = {},
                   bool skipped = false) {
  VariantDef v;
  v.name = std::move(name);
  v.docs = std::move(docs);
  v.deprecated = std::move(deprecated);
  v.skipped = skipped;
  return v;
}

TypeExpr enumeration(std::vector<VariantDef> variants) {
  TypeExpr t;
  t.kind = TypeExpr::Kind::Enum;
  t.variants = std::move(variants);
  return t;
}

// The id copies the name before the lambda takes def over; in the other order it would read a
// moved-from name. The callback ignores its table argument because the definitions here already
// carry the ids they refer to.
void add(TypeTable& table, std::uint64_t id, NamedType def) {
  const TypeId tid{def.name, id};
  table.reference(tid, [def = std::move(def)](TypeTable&) { return def; });
}

NamedType named(std::string name, TypeExpr body) {
  NamedType n;
  n.name = std::move(name);
  n.body = std::move(body);
  return n;
}

CommandSignature command(std::string name, std::vector<ArgDef> args, CommandResult result) {
  CommandSignature c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.result = std::move(result);
  return c;
}

CommandResult value(TypeExpr t) { return CommandResult{CommandResult::Kind::Value, std::move(t), {}}; }
// The error refers to id 12, under which err_type() is added. Rendering prints just the name Err,
// so a refusal case can use this without adding that type.
CommandResult fallible(TypeExpr t) {
  return CommandResult{CommandResult::Kind::Fallible, std::move(t), ref("Err", 12)};
}

NamedType err_type() {
  return named("Err", record({field("kind", text()), field("message", text()), field("retriable", prim(Primitive::Bool))}));
}

std::string expected_file(std::string_view name) {
  return read_all(fs::path(VELLORAN_SOURCE_DIR) / "testdata/bindings" / name);
}

// A registry that reaches every rendering rule: documentation blocks (trimmed lines, empty
// lines, deprecation before a command's lines and after a type's), quoted and plain keys,
// optional, skipped and flattened fields, nullable, list and map forms with their parentheses,
// generic types and arguments, empty records, unit bodies, enums with documented, deprecated,
// skipped and repeated variants, name order with a prefix, equal names and a non-ASCII name,
// events out of order and constants.
struct Synthetic {
  TypeTable types;
  std::vector<CommandSignature> commands;
  std::vector<EventDecl> events;
  std::vector<ConstantDecl> constants;

  // Fields are rendered in the order they are pushed. account.back() alters the field pushed just
  // before it, so such a line must stay directly below its push_back.
  Synthetic() {
    std::vector<FieldDef> account;
    account.push_back(field("id", text()));
    account.push_back(field("display-name", text()));
    // A leading digit fails is_plain_key, so this key is written in quotes, like the hyphenated
    // one above. The next key stays bare, since "$" and "_" are allowed.
    account.push_back(field("2fa", prim(Primitive::Bool)));
    account.push_back(field("$ref_1", prim(Primitive::I32)));
    account.push_back(field("nickname", TypeExpr::nullable(text())));
    account.back().optional = true;
    // An unsigned 64-bit field would be refused, but record() passes over skipped fields before it
    // looks at their type, so this one neither fails nor appears.
    account.push_back(field("secret", prim(Primitive::U64)));
    account.back().skipped = true;
    // The element renders as "string | null", which needs parentheses: "(string | null)[]".
    // Without them the null would belong to the whole union instead of the element.
    account.push_back(field("tags", TypeExpr::list(TypeExpr::nullable(text()))));
    // The type refers to itself. A reference is printed by name and not expanded, so this ends at
    // "Account[]".
    account.push_back(field("friends", TypeExpr::list(ref("Account", 1))));
    account.push_back(field("labels", TypeExpr::map(text(), text())));
    // The key check follows the reference to the body of Kind. Kind is added further down, which
    // works because the lookup happens at rendering, when the table is complete.
    account.push_back(field("by_kind", TypeExpr::map(ref("Kind", 3), prim(Primitive::U32))));
    account.push_back(field("score", prim(Primitive::F32)));
    account.back().docs = " Score of the account\u3000";
    // Message and version are trimmed before they are joined, giving "@deprecated use rating since
    // 1.2". For a field this line comes after the documentation text.
    account.back().deprecated = Deprecation{" use rating ", " 1.2 "};
    // The inner type already ends with " | null", so the outer nullable adds nothing and the
    // result is "Account | null".
    account.push_back(field("parent", TypeExpr::nullable(TypeExpr::nullable(ref("Account", 1)))));
    // Field keys follow a narrower rule than type names: a non-ASCII key is quoted, although
    // is_identifier would accept the same word as the name of a type.
    account.push_back(field("名前", prim(Primitive::Char)));
    account.push_back(field("grid", TypeExpr::list(TypeExpr::list(text()))));
    // The element ends with ">" and contains spaces, so it is wrapped: "(Partial<{ [key in
    // string]: number }>)[]". The grid above has no space in its element and stays "string[][]".
    account.push_back(field("pages", TypeExpr::list(TypeExpr::map(text(), prim(Primitive::I32)))));
    account.push_back(field("maybe", TypeExpr::list(ref("Page", 7, {text()}))));
    account.push_back(field("say\"hi", text()));
    // A flattened field loses its own key. Its type is joined behind the braces as " & Extra",
    // wherever the field stood in the list.
    account.push_back(field("extra", ref("Extra", 2)));
    account.back().flatten = true;
    NamedType acc = named("Account", record(std::move(account)));
    // The closing line break counts as the start of one more line, so the block ends with an empty
    // " * " line.
    acc.docs = " An account of the service.\n\u3000Second line, ideographic space first.\n";
    add(types, 1, acc);

    std::vector<FieldDef> extra{field("note", text())};
    extra[0].docs = " first\n\n last";
    add(types, 2, named("Extra", record(extra)));

    // A variant is dropped when its text equals the one written just before it, so the two plain
    // Alphas become one. An equal variant further along would be kept.
    add(types, 3,
        named("Kind", enumeration({variant("Alpha"), variant("Alpha"), variant("Beta", " The second."),
                                   variant("Hidden", {}, {}, true), variant("Gamma", {}, Deprecation{}),
                                   variant("Delta")})));

    std::vector<FieldDef> empty{field("gone", text())};
    // With its one field skipped, nothing remains to write, and the type becomes "Record<string,
    // never>" rather than empty braces.
    empty[0].skipped = true;
    add(types, 4, named("Empty", record(empty)));

    NamedType marker = named("Marker", TypeExpr::unit());
    marker.deprecated = Deprecation{"gone", std::nullopt};
    add(types, 5, marker);
    // An enum declared with no variants renders as "never". This differs from an enum whose
    // variants are skipped, which is refused.
    add(types, 6, named("Nothing", enumeration({})));
    // T is written by name alone, giving "Page<T> = { items: T[]; next: string | null }". The
    // parameter list comes from generics, so that has to be set before add() receives the copy.
    NamedType page =
        named("Page", record({field("items", TypeExpr::list(ref("T", 0))), field("next", TypeExpr::nullable(text()))}));
    page.generics = {"T"};
    add(types, 7, page);
    add(types, 8, named("PageItem", record({})));
    add(types, 9, named("Ñandú", record({field("x", prim(Primitive::F64))})));
    // Entered out of identity order: the table orders equal names by identity.
    add(types, 20, named("Dup", record({field("b", text())})));
    add(types, 10, named("Dup", record({field("a", text())})));
    add(types, 11,
        named("Numbers", record({field("i8", prim(Primitive::I8)), field("u8", prim(Primitive::U8)),
                                 field("i16", prim(Primitive::I16)), field("u16", prim(Primitive::U16)),
                                 field("i32", prim(Primitive::I32)), field("u32", prim(Primitive::U32)),
                                 field("f32", prim(Primitive::F32)), field("f64", prim(Primitive::F64)),
                                 field("ch", prim(Primitive::Char)), field("text", text()),
                                 field("flag", prim(Primitive::Bool))})));
    add(types, 12, err_type());

    commands.push_back(command("ping", {}, value(text())));
    // The wrapper is named getAccount and takes bytesB64, but it still invokes "get_account":
    // argument keys are converted, while the command name that is sent is not.
    CommandSignature get = command("get_account", {{"id", text()}, {"bytes_b64", text()}}, fallible(ref("Account", 1)));
    get.docs = " Reads one account.\n\u3000With an ideographic space.\n\n  Indented line  \n";
    get.deprecated = Deprecation{"use read_account", "2.0"};
    commands.push_back(get);
    commands.push_back(command("touch", {{"flag", prim(Primitive::Bool)}}, CommandResult{}));
    commands.push_back(
        command("find_account", {{"name", TypeExpr::nullable(text())}}, fallible(TypeExpr::nullable(ref("Account", 1)))));
    // A fallible command without data resolves to "Result<null, Err>", because a unit type renders
    // as null and not as void.
    commands.push_back(command("clear_all", {}, fallible(TypeExpr::unit())));
    commands.push_back(command("list_kinds", {{"filter", TypeExpr::list(TypeExpr::nullable(text()))}},
                               value(TypeExpr::list(ref("Kind", 3)))));
    commands.push_back(command("image_map", {}, value(TypeExpr::map(text(), text()))));
    // Words after the first are lowered and then capitalised, so the names become loadHtmlPage and
    // page2Id; a word that starts with a digit has no letter to raise. The empty deprecation set
    // below still yields a bare "@deprecated" line.
    CommandSignature load = command("load_HTML_page", {{"page_2_id", prim(Primitive::U32)}}, value(ref("Page", 7, {text()})));
    load.deprecated = Deprecation{};
    commands.push_back(load);

    // Events are sorted by name, so app_ready is written first. The payload type uses the key
    // appReady, while the mapping keeps "app_ready" as the name that is sent.
    events = {{"vault_changed", ref("Account", 1)}, {"app_ready", TypeExpr::unit()}};
    // Constants keep the order given here. Values get "as const" except null, which is written
    // without it.
    constants = {{"VERSION", base::Json("1.0")},
                 {"LIMITS", base::Json::parse(R"({"max":3,"list":[1,2]})")},
                 {"NOTHING", base::Json(nullptr)}};
  }
};

TEST(TypeScriptBindings, SyntheticRegistryMatchesTheHandWrittenFile) {
  const Synthetic s;
  auto text = render_typescript(s.commands, s.types, s.events, s.constants);
  ASSERT_TRUE(text) << text.error();
  // The whole text is compared, so a changed space or line break in the renderer, including the
  // fixed globals, also needs a change in the expected file.
  EXPECT_EQ(*text, expected_file("synthetic.ts.expected"));
}

// No events and no constants: their markers stand three empty lines apart.
TEST(TypeScriptBindings, EmptyEventAndConstantBlocksKeepTheFraming) {
  TypeTable types;
  add(types, 12, err_type());
  const std::vector<CommandSignature> commands{command("vault_auto_open_pending", {}, value(prim(Primitive::Bool)))};
  auto text = render_typescript(commands, types);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, expected_file("minimal.ts.expected"));
}

// The real registry: what the edge cases name about the commands and types of the program.
TEST(TypeScriptBindings, RealRegistryLines) {
  TypeTable types;
  // This call fills types while it builds the commands, so it has to come before the rendering,
  // which reads both.
  const auto commands = command_registry(types);
  auto text = render_typescript(commands, types);
  ASSERT_TRUE(text) << text.error();
  // Several fragments span line breaks on purpose: they pin the first command, the end of the last
  // wrapper against the event marker, and the first type after its marker, and so hold the order
  // of the sections too.
  const std::string expected_lines[] = {
      "async noteRead(id: string) : Promise<Result<NoteContent, IpcError>> {\n    try {\n"
      "    return { status: \"ok\", data: await SHELL_INVOKE(\"note_read\", { id }) };\n",
      "export const commands = {\nasync ping() : Promise<string> {\n    return await SHELL_INVOKE(\"ping\");\n},\n",
      "async vaultAutoOpenPending() : Promise<boolean> {\n"
      "    return await SHELL_INVOKE(\"vault_auto_open_pending\");\n},\n",
      "async vaultStatus() : Promise<Result<VaultStatus | null, IpcError>> {",
      "async vaultClose() : Promise<Result<null, IpcError>> {",
      "async vectorMap(noteIds: string[]) : Promise<Result<VectorMap, IpcError>> {",
      "async attachmentSave(notePath: string | null, filename: string, extHint: string | null, bytesB64: string)"
      " : Promise<Result<string, IpcError>> {",
      "await SHELL_INVOKE(\"attachment_save\", { notePath, filename, extHint, bytesB64 })",
      "async vaultImageBasenames() : Promise<Result<Partial<{ [key in string]: string }>, IpcError>> {",
      "export type NoteSort = \"UpdatedDesc\" | \"CreatedDesc\" | \"TitleAsc\" | \"WordCountDesc\"\n",
      "/**\n * ゴミ箱: soft-delete されたノートを一覧する (削除が新しい順)。\n */\nasync notesTrash() :",
      "\n/**\n * Unix epoch milliseconds. JS Number は 2^53 まで安全なので Unix ms timestamp なら f64 で十分。\n */\n"
      "updated_at: number; ",
      "\n}\n}\n\n/** user-defined events **/\n\n\n\n/** user-defined constants **/\n\n\n\n/** user-defined types **/\n\n"
      "export type AppearanceSettingsDto = ",
  };
  for (const auto& line : expected_lines) EXPECT_NE(text->find(line), std::string::npos) << line;
  EXPECT_TRUE(text->starts_with("\n// This file was generated by "));
  EXPECT_TRUE(text->ends_with("\n}\n"));
  // Line endings must not depend on the platform, or the generated file would differ between
  // machines.
  EXPECT_EQ(text->find('\r'), std::string::npos);
}

// The name goes into the trace of a failing case, build fills an empty table and command list, and
// error is a part of the expected message, not the whole of it.
struct RefusalCase {
  std::string name;
  std::function<void(TypeTable&, std::vector<CommandSignature>&)> build;
  std::string error;
};

// The single field is named f, which is why the expected messages below read "field `f`".
NamedType with_field(std::string type_name, TypeExpr field_type) {
  return named(std::move(type_name), record({field("f", std::move(field_type))}));
}

// Id 100 keeps the type under test apart from helper types, such as the record that one case adds
// under id 1.
void one_type(TypeTable& t, NamedType def) { add(t, 100, std::move(def)); }

// Rendering stops at the first refusal and handles commands before types, so a case should hold
// one fault; a second one could hide the fault it is meant to show.
const RefusalCase kRefusals[] = {
    // Integers a script number cannot hold exactly, wherever they stand.
    {"i64 field", [](TypeTable& t, auto&) { one_type(t, with_field("T", prim(Primitive::I64))); },
     "export bindings: type `T`, field `f`: a 64-bit integer cannot travel as a TypeScript number"},
    {"u64 argument",
     [](TypeTable&, auto& c) { c.push_back(command("get", {{"entry_id", prim(Primitive::U64)}}, value(text()))); },
     "export bindings: command `get`, argument `entry_id`: an unsigned 64-bit integer"},
    {"i128 inside a list result",
     [](TypeTable&, auto& c) {
       // The place named in a message is passed unchanged through lists and nullables, so an
       // integer nested two levels down is still reported at the command's result.
       c.push_back(command("get", {}, fallible(TypeExpr::list(TypeExpr::nullable(prim(Primitive::I128))))));
     },
     "export bindings: command `get`, result: a 128-bit integer"},
    {"u128 as a map value",
     [](TypeTable& t, auto&) { one_type(t, with_field("T", TypeExpr::map(text(), prim(Primitive::U128)))); },
     "export bindings: type `T`, field `f`: an unsigned 128-bit integer"},
    {"isize in a generic argument",
     [](TypeTable& t, auto&) { one_type(t, with_field("T", ref("Page", 7, {prim(Primitive::ISize)}))); },
     "export bindings: type `T`, field `f`: a pointer-size integer"},
    {"usize as the error", [](TypeTable&, auto& c) {
       // The value type is rendered before the error type, so it has to be acceptable for the
       // refusal to come from the error.
       c.push_back(command("get", {}, CommandResult{CommandResult::Kind::Fallible, text(), prim(Primitive::USize)}));
     },
     "export bindings: command `get`, error: an unsigned pointer-size integer"},
    // Names that cannot be declared.
    {"reserved class", [](TypeTable& t, auto&) { one_type(t, with_field("class", text())); },
     "export bindings: type `class`: the name is a reserved word of TypeScript"},
    {"reserved string", [](TypeTable& t, auto&) { one_type(t, with_field("string", text())); },
     "export bindings: type `string`: the name is a reserved word"},
    {"reserved of", [](TypeTable& t, auto&) { one_type(t, named("of", TypeExpr::unit())); },
     "export bindings: type `of`: the name is a reserved word"},
    {"digit first", [](TypeTable& t, auto&) { one_type(t, with_field("1Note", text())); },
     "export bindings: type `1Note`: the name is not an identifier"},
    {"hyphen", [](TypeTable& t, auto&) { one_type(t, with_field("Note-Summary", text())); },
     "export bindings: type `Note-Summary`: the name is not an identifier"},
    {"dollar", [](TypeTable& t, auto&) { one_type(t, with_field("Note$", text())); },
     "export bindings: type `Note$`: the name is not an identifier"},
    {"space", [](TypeTable& t, auto&) { one_type(t, with_field("Note Summary", text())); },
     "the name is not an identifier"},
    {"empty name", [](TypeTable& t, auto&) { one_type(t, with_field("", text())); },
     "export bindings: type ``: the name is not an identifier"},
    {"invalid UTF-8", [](TypeTable& t, auto&) { one_type(t, with_field("Note\xff", text())); },
     "the name is not an identifier"},
    // Map keys that a JSON object key cannot carry.
    {"boolean key", [](TypeTable& t, auto&) { one_type(t, with_field("T", TypeExpr::map(prim(Primitive::Bool), text()))); },
     "export bindings: type `T`, field `f`: a map key must be text, a character, a number or a data-less enum, not a "
     "boolean"},
    {"list key",
     [](TypeTable& t, auto&) { one_type(t, with_field("T", TypeExpr::map(TypeExpr::list(text()), text()))); },
     "not a list"},
    {"nullable key",
     [](TypeTable& t, auto&) { one_type(t, with_field("T", TypeExpr::map(TypeExpr::nullable(text()), text()))); },
     "not a nullable type"},
    {"map key", [](TypeTable& t, auto&) {
       // The key is checked before it is rendered. The inner map would render well by itself, so
       // the refusal comes from its place as a key.
       one_type(t, with_field("T", TypeExpr::map(TypeExpr::map(text(), text()), text())));
     },
     "not a map"},
    {"unit key", [](TypeTable& t, auto&) { one_type(t, with_field("T", TypeExpr::map(TypeExpr::unit(), text()))); },
     "not nothing"},
    {"record key through a reference",
     [](TypeTable& t, auto&) {
       // Key has to be in the table: without it the message would be that the key is not a known
       // type, and the record behind the reference would not be reached.
       add(t, 1, with_field("Key", text()));
       one_type(t, with_field("T", TypeExpr::map(ref("Key", 1), text())));
     },
     "export bindings: type `T`, field `f`: a map key must be text, a character, a number or a data-less enum, not a "
     "record"},
    {"key of an unknown type",
     [](TypeTable& t, auto&) { one_type(t, with_field("T", TypeExpr::map(ref("Gone", 5), text()))); },
     "export bindings: type `T`, field `f`: the map key `Gone` is not a known type"},
    {"key in a command result",
     [](TypeTable&, auto& c) {
       c.push_back(command("get", {}, value(TypeExpr::map(prim(Primitive::Bool), text()))));
     },
     "export bindings: command `get`, result: a map key must be"},
    // An enum with nothing left to write.
    {"every variant skipped",
     [](TypeTable& t, auto&) {
       // The list of variants is not empty, so this passes the "never" branch and fails once the
       // skipped variant has been left out.
       one_type(t, named("E", enumeration({variant("A", {}, {}, true)})));
     },
     "export bindings: type `E`: every variant of the enum is skipped"},
};

// A refused registry fails with the reason and where it lies, and leaves the file it would have
// replaced exactly as it was, with no temporary file beside it.
TEST(TypeScriptBindings, RefusalsLeaveTheOldFileIntact) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    // A new folder per case keeps the count of entries below independent of the other cases.
    base::testing::TempDir dir;
    const fs::path target = dir / "index.ts";
    const std::string old = "// the previous bindings\n";
    std::ofstream(target, std::ios::binary) << old;

    TypeTable types;
    std::vector<CommandSignature> commands;
    c.build(types, commands);
    auto result = export_bindings(commands, types, target);
    // A registry that is accepted by mistake ends the whole test here, since there would be no
    // error to read; the remaining cases then do not run.
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    EXPECT_TRUE(result.error().starts_with("export bindings: ")) << result.error();
    EXPECT_EQ(read_all(target), old);
    // The one entry is index.ts itself, so a temporary file left beside it would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// What the refusals must not catch.
TEST(TypeScriptBindings, AcceptedNamesAndKeys) {
  struct Case {
    std::string name;
    TypeExpr key;
  };
  // Names and keys are paired to cover two rules in one pass: a leading underscore, non-ASCII
  // letters, a digit after the first character, and "Strings", which passes because reserved words
  // are compared whole and with case.
  const Case cases[] = {
      {"_private", text()},
      {"Ñandú", prim(Primitive::Char)},
      {"Note2", prim(Primitive::F64)},
      {"名前", prim(Primitive::I8)},
      {"Strings", ref("Kind", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypeTable types;
    // The last case uses this type as its key through id 3; left out, that key would be refused as
    // unknown.
    add(types, 3, named("Kind", enumeration({variant("A")})));
    add(types, 100, with_field(c.name, TypeExpr::map(c.key, text())));
    auto text = render_typescript({}, types);
    ASSERT_TRUE(text) << text.error();
    // The searched text stops just before the key, which differs from case to case, and shows that
    // the name was written unchanged.
    EXPECT_NE(text->find("export type " + c.name + " = { f: Partial<{ [key in "), std::string::npos);
  }
}

// The written file: missing folders are made, a longer old file leaves nothing behind, and a
// file that may not be replaced is kept with the operating system's reason.
TEST(TypeScriptBindings, ExportWritesTheWholeFile) {
  TypeTable types;
  add(types, 12, err_type());
  const std::vector<CommandSignature> commands{command("vault_auto_open_pending", {}, value(prim(Primitive::Bool)))};
  const std::string expected = expected_file("minimal.ts.expected");

  base::testing::TempDir dir;
  const fs::path fresh = dir / "repo/packages/core-bindings/src/index.ts";
  ASSERT_TRUE(export_bindings(commands, types, fresh));
  EXPECT_EQ(read_all(fresh), expected);

  // The old file is the expected text with 10000 more bytes. Writing over it in place without
  // cutting it short would leave that tail, and the comparison would then fail.
  std::ofstream(fresh, std::ios::binary | std::ios::trunc) << expected << std::string(10000, 'x');
  ASSERT_TRUE(export_bindings(commands, types, fresh));
  EXPECT_EQ(read_all(fresh), expected);

  const std::string old = "// read-only\n";
  std::ofstream(fresh, std::ios::binary | std::ios::trunc) << old;
  // A rename needs write permission on the folder, not on the file it replaces, so a plain rename
  // would succeed here. The test requires atomic_replace to respect the file's own mode and report
  // error 13.
  fs::permissions(fresh, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto refused = export_bindings(commands, types, fresh);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "export bindings: writing " + fresh.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read_all(fresh), old);

  // A file where the folder should be.
  std::ofstream(dir / "blocked", std::ios::binary) << "x";
  // The regular file "blocked" stands where a folder is needed, so creating the folders fails and
  // the write is not reached. The message therefore says "creating" and names the parent folder,
  // not the target.
  auto blocked = export_bindings(commands, types, dir / "blocked/src/index.ts");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("export bindings: creating " + (dir / "blocked/src").string() + ": "))
      << blocked.error();
}

TEST(TypeScriptBindings, OutputPathBelowTheRepositoryRoot) {
  struct Case {
    std::string app_dir;
    std::string expected;  // empty: refused
  };
  // A trailing slash must not shift the result one level down, so both spellings of the first
  // folder give the same path. "/app" has the root as its parent and is accepted, while "/" has no
  // name below the root and the relative "app" has no parent part, so both are refused.
  const Case cases[] = {
      {"/work/repo/app", "/work/repo/packages/core-bindings/src/index.ts"},
      {"/work/repo/app/", "/work/repo/packages/core-bindings/src/index.ts"},
      {"/app", "/packages/core-bindings/src/index.ts"},
      {"/", ""},
      {"app", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_dir);
    auto path = bindings_path(c.app_dir);
    if (c.expected.empty()) {
      ASSERT_FALSE(path);
      // The message quotes the folder as it was passed in, not the form left after a trailing
      // slash is removed.
      EXPECT_NE(path.error().find("\"" + c.app_dir + "\" has no parent folder"), std::string::npos) << path.error();
    } else {
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(path->string(), c.expected);
    }
  }
}

}  // namespace
}  // namespace velloran::app::bindings
