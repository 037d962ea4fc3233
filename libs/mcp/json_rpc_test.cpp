/*
 * Pins the framing in both directions: message text goes through parse_message and its kind, id
 * and error code are checked, and values go through response_text and dump_compact and are
 * compared with exact text. The last test sets dump_compact against the JSON library's own dump
 * over a list of awkward values. The tests share no state and can run in any order.
 */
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
  // A row with a missing or wrong version still yields id 3, so the error can be addressed to its
  // request; an object as id is not usable and gives null, as does text that fails to parse.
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
    // Comparing the id as compact text also checks its type: the number 7 prints bare, the string
    // "7" with its quotes.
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
  // Member b stands before a because insertion order is kept; an object sorted by key would swap
  // them.
  EXPECT_EQ(response_text(Json(1), Json::object({{"b", 1}, {"a", 2}})), R"({"jsonrpc":"2.0","id":1,"result":{"b":1,"a":2}})");
  EXPECT_EQ(response_text(Json("x"), base::fail(RpcError{kMethodNotFound, "prompts/get"})),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"prompts/get"}})");
}

TEST(JsonRpcFraming, CompactTextEscapesOnlyWhatJsonNeeds) {
  Json o = Json::object();
  // The tab and the byte 0x01 must come out as escapes, the two- and three-byte characters as
  // their raw bytes.
  o["b"] = "tab\there \xC3\xA9 \xE2\x80\x94 \x01 \"q\" \\";
  o["a"] = 1.5;
  EXPECT_EQ(dump_compact(o), "{\"b\":\"tab\\there \xC3\xA9 \xE2\x80\x94 \\u0001 \\\"q\\\" \\\\\",\"a\":1.5}");
  // Invalid UTF-8 is replaced, not thrown on.
  EXPECT_EQ(dump_compact(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

// The text is the library's own, byte for byte, whatever the value holds; a tool's answer
// holds another value's text as a string, escaped a second time.
TEST(JsonRpcFraming, CompactTextIsTheLibrarysText) {
  // Starts at 1 because the zero byte has its own row below, where the explicit length 13 also
  // takes in the literal's terminator.
  std::string every_byte;
  for (int c = 1; c < 0x80; ++c) every_byte += static_cast<char>(c);
  const Json inner = {{"path", "a/b.md"},
                      {"body", "# T\r\n\"q\" \\ \x7F\x1F caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"}};
  const Json values[] = {
      Json(every_byte),
      Json(std::string("nul \0 inside", 13)),
      Json("bad \xC3 lead, bad \x80 trail, overlong \xC0\xAF, surrogate \xED\xA0\x80 end"),
      Json(""),
      Json::object(),
      Json::array(),
      Json({{"e\"k\n", Json::array({nullptr, true, false})}, {"\xC3\xA9", Json::object()}}),
      Json({{"n", -9223372036854775807LL - 1}, {"u", 18446744073709551615ULL}, {"z", 0}, {"f", 0.1}, {"g", -1e300},
            {"h", 2.0}}),
      inner,
      Json({{"content", Json::array({{{"type", "text"}, {"text", inner.dump()}}})}, {"isError", false}}),
  };
  for (const Json& v : values) {
    // The trace is escaped to ASCII so that a failing value stays readable; the replace handler is
    // needed because the default one throws on the rows with invalid UTF-8.
    const std::string shown = v.dump(-1, ' ', true, Json::error_handler_t::replace);
    EXPECT_EQ(dump_compact(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << shown;
  }
}

}  // namespace
}  // namespace velloran::mcp
