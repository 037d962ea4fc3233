/*
 * Checks the tool table, the request dispatch, the result builders and the session without a
 * transport or an index. call() builds a fresh handler over a default McpServer for each request,
 * so nothing carries over between dispatch cases. The session tests hold on to a Session instead,
 * because its answer to initialize depends on what it has answered before. Comparisons of compact
 * text also fix member order and escaping, which parsed values alone would not show.
 */
#include "mcp/server.h"

#include <gtest/gtest.h>

#include <map>

#include "base/log.h"
#include "mcp/tools.h"

namespace velloran::mcp {
namespace {

// Kept in byte order: the tools/list test compares it index by index, so a new tool goes in at its
// sorted place and the counts of 21 rise with it.
const char* const kSortedNames[] = {
    "append_note",   "create_folder", "create_note", "delete_folder", "delete_note",  "edit_note",    "list_folders",
    "list_notes",    "list_tags",     "note_diff",   "note_history",  "note_links",   "note_version", "read_note",
    "related_notes", "rename_folder", "rename_note", "resolve_note",  "restore_note", "search_notes", "update_note",
};

// Goes straight to dispatch_request, past Session, so an initialize answer obtained here still
// carries the version the handler built. Parameters left out become null, the form of a request
// without any.
RpcResult call(const std::string& method, Json params = nullptr) {
  McpHandler handler(std::make_shared<McpServer>());
  return dispatch_request(handler, Request{Json(1), method, std::move(params)});
}

TEST(ToolTable, HoldsTheTwentyOneToolsWithTheirDescriptions) {
  const ToolTable table = tool_router();
  // Twenty-one entries, together with a hit for each of 21 distinct names below, leave no room for
  // an extra or a repeated tool.
  EXPECT_EQ(table.entries().size(), 21u);
  for (const char* name : kSortedNames) EXPECT_NE(table.find(name), nullptr) << name;
  // Names are matched case-sensitively.
  EXPECT_EQ(table.find("Search_notes"), nullptr);

  // Byte lengths of the published descriptions: a changed character shows up here.
  const std::map<std::string_view, std::size_t> lengths = {
      {"search_notes", 597}, {"list_notes", 351},    {"read_note", 343},     {"related_notes", 232},
      {"resolve_note", 371}, {"note_links", 289},    {"list_tags", 143},     {"create_note", 457},
      {"update_note", 207},  {"edit_note", 423},     {"append_note", 252},   {"note_history", 386},
      {"note_version", 108}, {"note_diff", 208},     {"restore_note", 131},  {"delete_note", 14},
      {"rename_note", 36},   {"list_folders", 249},  {"create_folder", 16},  {"delete_folder", 135},
      {"rename_folder", 140},
  };
  // at() throws for a name the map lacks, so a new tool fails here until its length is entered.
  for (const auto& e : table.entries()) EXPECT_EQ(e.description.size(), lengths.at(e.name)) << e.name;
  EXPECT_EQ(table.find("delete_note")->description, "Delete a note.");
  EXPECT_EQ(table.find("create_folder")->description, "Create a folder.");
}

TEST(ToolTable, SharedRecordsShareOneSchemaObject) {
  const ToolTable a = tool_router();
  const ToolTable b = tool_router();
  // input_schema is a pointer, so these lines compare which object it points to; two separate
  // objects with equal JSON would fail.
  EXPECT_EQ(a.find("note_links")->input_schema, a.find("delete_note")->input_schema);
  EXPECT_EQ(a.find("note_version")->input_schema, a.find("restore_note")->input_schema);
  EXPECT_EQ(a.find("rename_note")->input_schema, a.find("rename_folder")->input_schema);
  EXPECT_EQ(a.find("create_folder")->input_schema, a.find("delete_folder")->input_schema);
  EXPECT_EQ(a.find("read_note")->input_schema, b.find("read_note")->input_schema);  // cached per thread
  EXPECT_NE(a.find("list_tags")->input_schema, b.find("list_tags")->input_schema);  // made per table
  // A schema without arguments still states its type and an empty properties object.
  EXPECT_EQ(dump_compact(*a.find("list_folders")->input_schema), R"({"type":"object","properties":{}})");
}

TEST(Dispatch, ToolsListIsSortedByNameWithThreeMembersEach) {
  // The cursor must have no effect: all 21 tools come back at once, and the single member leaves
  // no room for a next cursor.
  auto r = call("tools/list", Json::object({{"cursor", "abc"}}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  const Json& tools = (*r)["tools"];
  ASSERT_EQ(tools.size(), 21u);
  for (std::size_t i = 0; i < 21; ++i) {
    EXPECT_EQ(tools[i]["name"], kSortedNames[i]);
    // Keys are gathered in iteration order, so a reordered, missing or extra member fails.
    // Alphabetical order would put description first.
    std::vector<std::string> keys;
    for (auto it = tools[i].begin(); it != tools[i].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
  }
}

// tools/list is answered from text built once; the request's id is set into it as the answer
// built for the request would carry it.
TEST(Dispatch, ToolsListAnswerCarriesTheRequestsId) {
  Session session(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
  // Obtained through dispatch_request, not through the session, so the text the session sends is
  // checked against an independently obtained result.
  const Json built = *call("tools/list");
  // The ids cover a plain number, a string whose quote and backslash need escaping, and -(2^53 +
  // 1), which a double would round to -9007199254740992.
  for (const Json& id : {Json(7), Json("a\"b\\c"), Json(-9007199254740993)}) {
    Message m = classify_message(Json::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}));
    auto text = session.handle(m);
    ASSERT_TRUE(text);
    const Json answer = Json::parse(*text);
    EXPECT_EQ(answer, Json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", built}})) << *text;
    // Equal parsed values could still differ in spacing or escapes; comparing the bytes rules that
    // out.
    EXPECT_EQ(*text, response_text(id, built));
  }
}

TEST(Dispatch, FixedAnswersOfTheOtherMethods) {
  struct Case {
    const char* method;
    const char* answer;  // compact result, or "error <code> <message>"
  };
  // An unsupported method is answered with its own name as the message, and Tools/List shows that
  // method names are case-sensitive.
  const Case cases[] = {
      {"ping", "{}"},
      {"completion/complete", R"({"completion":{"values":[]}})"},
      {"prompts/list", R"({"prompts":[]})"},
      {"resources/list", R"({"resources":[]})"},
      {"resources/templates/list", R"({"resourceTemplates":[]})"},
      {"logging/setLevel", "error -32601 logging/setLevel"},
      {"prompts/get", "error -32601 prompts/get"},
      {"resources/read", "error -32601 resources/read"},
      {"resources/subscribe", "error -32601 resources/subscribe"},
      {"resources/unsubscribe", "error -32601 resources/unsubscribe"},
      {"tasks/get", "error -32601 tasks/get"},
      {"tasks/list", "error -32601 tasks/list"},
      {"tasks/result", "error -32601 tasks/result"},
      {"tasks/cancel", "error -32601 tasks/cancel"},
      {"Tools/List", "error -32601 Tools/List"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = call(c.method, Json::object());
    // Folding both outcomes into one string lets a single table hold results and errors.
    const std::string got = r ? dump_compact(*r) : "error " + std::to_string(r.error().code) + " " + r.error().message;
    EXPECT_EQ(got, c.answer);
  }
}

TEST(Dispatch, InitializeResult) {
  auto r = call("initialize", Json::object({{"protocolVersion", "2025-06-18"}}));
  ASSERT_TRUE(r);
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}));
  // The client asks for a later version and gets the handler's own. Lowering it for an older
  // client happens in Session::answer, which this call does not reach.
  EXPECT_EQ((*r)["protocolVersion"], "2024-11-05");
  EXPECT_EQ(dump_compact((*r)["capabilities"]), R"({"tools":{}})");
  // Pins the byte length of the instructions, so an edit that changes it must update this number
  // too.
  EXPECT_EQ((*r)["instructions"].get<std::string>().size(), 523u);
}

TEST(Dispatch, ToolCallErrors) {
  struct Case {
    const char* params;
    int code;
    const char* message;  // prefix
  };
  // The cases also fix the order of the checks. read_note with a task lacks its path, yet the
  // complaint is about the task, so that check precedes argument decoding. An unknown name with a
  // task gets the task error instead of "tool not found".
  const Case cases[] = {
      {R"({"name":"Search_Notes"})", kInvalidParams, "tool not found"},
      {R"({"name":"read_note"})", kInvalidParams, "failed to deserialize parameters: missing field `path`"},
      {R"({"name":"read_note","arguments":{"path":"a.md","max_chars":-1}})", kInvalidParams,
       "failed to deserialize parameters: invalid value: integer `-1`, expected u32"},
      {R"({"name":"list_notes","task":{"ttl":1000}})", kInvalidParams, "Tool does not support task-based invocation"},
      {R"({"name":"read_note","task":{}})", kInvalidParams, "Tool does not support task-based invocation"},
      {R"({"name":"no_such_tool","task":{}})", kInternalError, "Task processing not implemented"},
      {R"({"arguments":{}})", kInvalidParams, "invalid params"},
      // Decoded calls reach their bodies, which need the index; a tool without arguments ignores
      // what the call carries.
      {R"({"name":"search_notes"})", kInternalError, "db: "},
      {R"({"name":"list_tags","arguments":{"anything":[1]}})", kInternalError, "db: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto r = call("tools/call", Json::parse(c.params));
    // An unexpected success ends the whole test here, because there would be no error to read
    // below; the remaining cases then do not run.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    // The code must match exactly, but only the start of the message is compared, so the detail
    // after a prefix such as "db: " may vary.
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
  }
}

TEST(Dispatch, TaskCallOfUnknownToolIsLogged) {
  // The capture must exist before the call, since the log line is what is checked and the answer
  // is dropped.
  base::log::CaptureLog cap;
  (void)call("tools/call", Json::parse(R"({"name":"nope","task":{}})"));
  EXPECT_TRUE(cap.contains("Enqueueing task for tool call: nope"));
}

TEST(ToolResults, JsonResultWrapsCompactTextInInsertionOrder) {
  // "b" goes in before "a", so output sorted by key would be noticed.
  Json v = Json::object();
  v["b"] = "tab\t\xC3\xA9";
  v["a"] = 1;
  // The value is serialised twice: the tab becomes \t in the inner text, and its backslash is
  // escaped again in the outer one, giving \\t. The two UTF-8 bytes of the accented letter pass
  // through unescaped.
  EXPECT_EQ(dump_compact(json_result(v)),
            "{\"content\":[{\"type\":\"text\",\"text\":\"{\\\"b\\\":\\\"tab\\\\t\xC3\xA9\\\",\\\"a\\\":1}\"}],"
            "\"isError\":false}");
  // The raw string needs the x delimiter because the text itself contains a closing parenthesis
  // followed by a quote. Plain text is placed as it is, without the inner JSON quoting seen above.
  EXPECT_EQ(dump_compact(text_result("(no changes)")),
            R"x({"content":[{"type":"text","text":"(no changes)"}],"isError":false})x");
}

TEST(Session, OpeningInitializeTakesAnOlderVersionOnly) {
  struct Case {
    const char* asked;
    const char* answered;
  };
  // The versions are compared as text with the offered 2024-11-05. "2024-10-07" and "1" sort
  // before it and are echoed; "2025-06-18" and "zzz" sort after it, so the offer stands. An equal
  // version changes nothing.
  const Case cases[] = {{"2025-06-18", "2024-11-05"}, {"2024-10-07", "2024-10-07"}, {"2024-11-05", "2024-11-05"},
                        {"zzz", "2024-11-05"},        {"1", "1"}};
  for (const auto& c : cases) {
    // Each case needs its own session, as only the first initialize may lower the version.
    Session s(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
    auto r = s.answer(Request{Json(1), "initialize",
                              Json::object({{"protocolVersion", c.asked}, {"clientInfo", {{"name", "first"}}}})});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["protocolVersion"], c.answered) << c.asked;
  }
}

TEST(Session, SecondInitializeIsAnsweredAsBuiltAndKeepsTheFirstClient) {
  Session s(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
  EXPECT_FALSE(s.initialized());
  (void)s.answer(Request{Json(1), "initialize",
                         Json::object({{"protocolVersion", "2024-10-07"}, {"clientInfo", {{"name", "first"}}}})});
  auto second = s.answer(Request{Json(2), "initialize",
                                 Json::object({{"protocolVersion", "2024-10-07"}, {"clientInfo", {{"name", "second"}}}})});
  ASSERT_TRUE(second);
  // The same older version would have been accepted in an opening initialize. Here initialized_ is
  // already set, so the handler's version is left alone.
  EXPECT_EQ((*second)["protocolVersion"], "2024-11-05");
  EXPECT_TRUE(s.initialized());
  EXPECT_EQ(s.client_info()["name"], "first");
}

TEST(Session, AnswersRequestsAndInvalidMessagesOnly) {
  Session s(std::make_shared<McpHandler>(std::make_shared<McpServer>()));
  EXPECT_EQ(s.handle(parse_message(R"({"jsonrpc":"2.0","id":5,"method":"ping"})")), R"({"jsonrpc":"2.0","id":5,"result":{}})");
  // Neither a notification nor a response yields text, so the stdio service writes no line for
  // them. The response is ignored even though its id was used by the request above.
  EXPECT_EQ(s.handle(parse_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")), std::nullopt);
  EXPECT_EQ(s.handle(parse_message(R"({"jsonrpc":"2.0","id":5,"result":{}})")), std::nullopt);
  // Text that cannot be parsed yields no id, so the error carries null.
  EXPECT_EQ(s.handle(parse_message("{")), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
}

TEST(Session, HandlerThatThrowsAnswersAnInternalError) {
  struct Throwing : Handler {
    // Throwing keeps the default fixed_result, which returns null, so even a ping reaches this
    // method. Session::guarded catches the exception and puts its text into the error message.
    RpcResult handle_request(const Request&) override { throw std::runtime_error("boom"); }
  };
  Session s(std::make_shared<Throwing>());
  EXPECT_EQ(s.handle(parse_message(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal error: boom"}})");
}

}  // namespace
}  // namespace velloran::mcp
