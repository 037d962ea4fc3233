/*
 * Checks the argument readers, the one-answer rule and the reading of HTTP bodies without a
 * running shell. Calls come from a helper whose reply function appends to a vector, so a test can
 * see which answers were sent and in what order.
 */
#include "shell/invoke.h"

#include <gtest/gtest.h>

namespace velloran::shell {
namespace {

using base::Json;

// The reply function keeps the raw pointer, so the vector must outlive every copy of the call:
// releasing an unanswered one still writes to it. With null the answer is dropped, which the
// argument test relies on, since it never answers its calls.
Invoke call_with(InvokeBody body, std::vector<InvokeResponse>* answers = nullptr) {
  return Invoke(InvokeRequest{"note_create", std::move(body), {"main", "main", "velloran://localhost/"}},
                Responder("note_create", [answers](InvokeResponse r) {
                  if (answers) answers->push_back(std::move(r));
                }));
}

TEST(InvokeArgs, RequiredAndOptionalKeys) {
  const std::string missing =
      "invalid args `title` for command `note_create`: command note_create missing required key title";
  const std::string bytes =
      "invalid args `title` for command `note_create`: command note_create expected a value for key title but the "
      "IPC call used a bytes payload";
  struct Case {
    const char* name;
    InvokeBody body;
    std::optional<Json> required;  // nullopt: the error below
    std::string required_error;
    std::optional<Json> optional;  // nullopt: absent (nullptr); a value otherwise
    bool optional_fails;
  };
  const std::vector<Case> cases = {
      {"present", Json{{"title", "a"}}, Json("a"), "", Json("a"), false},
      {"absent", Json{{"other", 1}}, std::nullopt, missing, std::nullopt, false},
      // A null is present: the decoder of a required argument reports its type.
      {"null", Json{{"title", nullptr}}, Json(nullptr), "", std::nullopt, false},
      {"payload not an object", Json::array({"a"}), std::nullopt, missing, std::nullopt, false},
      {"bytes payload", Bytes{0x41}, std::nullopt, bytes, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Invoke call = call_with(c.body);
    const auto req = call.required_arg("title");
    // Stops on a mismatch, because the branches below dereference the expected value or read the
    // error on the strength of it.
    ASSERT_EQ(req.has_value(), c.required.has_value());
    if (req) {
      EXPECT_EQ(**req, *c.required);
    } else {
      EXPECT_EQ(req.error(), c.required_error);
    }
    const auto opt = call.optional_arg("title");
    ASSERT_EQ(!opt.has_value(), c.optional_fails);
    if (!opt) {
      EXPECT_EQ(opt.error(), bytes);
    } else if (c.optional) {
      ASSERT_NE(*opt, nullptr);
      EXPECT_EQ(**opt, *c.optional);
    } else {
      EXPECT_EQ(*opt, nullptr);
    }
  }
}

TEST(Responder, AnswersOnceAndNeverLeavesACallWaiting) {
  // Declared outside the blocks so that it is still there when the calls' destructors reply.
  std::vector<InvokeResponse> answers;
  {
    const Invoke call = call_with(Json::object(), &answers);
    const Invoke copy = call;
    EXPECT_TRUE(copy.resolve(1));
    EXPECT_FALSE(call.reject("late"));
    EXPECT_TRUE(call.responder().answered());
  }
  { const Invoke dropped = call_with(Json::object(), &answers); }
  // One answer from each block: the late reject sent nothing, and the resolved call added no
  // failure when its copies went away.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(std::get<Json>(answers[0].body), 1);
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(std::get<Json>(answers[1].body), "Command note_create ended without an answer");
}

TEST(InvokeBodyFromHttp, BytesOrStrictJson) {
  struct Case {
    const char* content_type;
    std::string body;
    std::optional<InvokeBody> parsed;
  };
  // The byte string has an explicit length because its first byte is NUL, which would otherwise
  // end it. The last three are refused: a repeated key, a byte order mark before the object, and a
  // cut-off object.
  const std::vector<Case> cases = {
      {"application/json", R"({"id":"a"})", InvokeBody{Json{{"id", "a"}}}},
      {"application/json; charset=utf-8", "[1]", InvokeBody{Json::array({1})}},
      {"text/plain", "", InvokeBody{Json(nullptr)}},
      {"application/octet-stream", std::string("\0\x01", 2), InvokeBody{Bytes{0, 1}}},
      {"application/json", R"({"id":"a","id":"b"})", std::nullopt},
      {"application/json", "\xEF\xBB\xBF{}", std::nullopt},
      {"application/json", "{", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = invoke_body_from_http(c.content_type, c.body);
    ASSERT_EQ(r.has_value(), c.parsed.has_value());
    if (r) {
      EXPECT_EQ(*r, *c.parsed);
    } else {
      // The text after the prefix is the parser's own, so only the prefix is pinned.
      EXPECT_TRUE(r.error().starts_with("invalid call payload: ")) << r.error();
    }
  }
}

}  // namespace
}  // namespace velloran::shell
