#include "mcp/json_rpc.h"

#include <gtest/gtest.h>

namespace velloran::mcp {
namespace {

using Kind = Message::Kind;

TEST(JsonRpcFraming, ClassifiesMessages) {
  struct Case {
    const char* text;
    Kind kind;
    int error_code;  // for Invalid
    const char* id;  // expected id as compact JSON
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::Request, 0, "1"},
      {R"({"jsonrpc":"2.0","id":"a","method":"tools/list","params":{}})", Kind::Request, 0, "\"a\""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::Notification, 0, "null"},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", Kind::Response, 0, "7"},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"message":"x"}})", Kind::Response, 0, "7"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", Kind::Invalid, kParseError, "null"},
      {"", Kind::Invalid, kParseError, "null"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Kind::Invalid, kInvalidRequest, "null"},
      {R"({"id":3,"method":"ping"})", Kind::Invalid, kInvalidRequest, "3"},
      {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", Kind::Invalid, kInvalidRequest, "3"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", Kind::Invalid, kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":4,"method":5})", Kind::Invalid, kInvalidRequest, "4"},
      {R"({"jsonrpc":"2.0","id":4,"method":"x","params":3})", Kind::Invalid, kInvalidRequest, "4"},
      {R"({"jsonrpc":"2.0","id":4})", Kind::Invalid, kInvalidRequest, "4"},
      {"42", Kind::Invalid, kInvalidRequest, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Message m = parse_message(c.text);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(dump_compact(m.id), c.id);
    if (c.kind == Kind::Invalid) {
      EXPECT_EQ(m.error.code, c.error_code);
    }
  }
}

TEST(JsonRpcFraming, RequestKeepsMethodAndParams) {
  const Message m = parse_message(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"x"}})");
  ASSERT_EQ(m.kind, Kind::Request);
  EXPECT_EQ(m.method, "tools/call");
  EXPECT_EQ(m.params["name"], "x");
}

TEST(JsonRpcFraming, ResponseTextShapes) {
  EXPECT_EQ(response_text(Json(1), Json::object({{"b", 1}, {"a", 2}})), R"({"jsonrpc":"2.0","id":1,"result":{"b":1,"a":2}})");
  EXPECT_EQ(response_text(Json("x"), base::fail(RpcError{kMethodNotFound, "prompts/get"})),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"prompts/get"}})");
}

TEST(JsonRpcFraming, CompactTextEscapesOnlyWhatJsonNeeds) {
  Json o = Json::object();
  o["b"] = "tab\there \xC3\xA9 \xE2\x80\x94 \x01 \"q\" \\";
  o["a"] = 1.5;
  EXPECT_EQ(dump_compact(o), "{\"b\":\"tab\\there \xC3\xA9 \xE2\x80\x94 \\u0001 \\\"q\\\" \\\\\",\"a\":1.5}");
  // Invalid UTF-8 is replaced, not thrown on.
  EXPECT_EQ(dump_compact(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velloran::mcp
