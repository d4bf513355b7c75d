/*
 * Checks a JSON reader that takes one flat object of scalar members, and the writer for its
 * strings. A parse yields either Object or a non-empty Error, and members are then asked for by
 * name and type, with nullopt when absent or unsuitable. The last test feeds the writer's output
 * back to the reader.
 */
#include "net/json.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseJsonObject, TakesScalarMembers) {
  const TJsonParse p = ParseJsonObject(
      " {\"a\":\"x\\\"\\u00e9\\ud83d\\ude00\",\"b\":-12.5e+3,\"c\":true,\"d\":null,\"e\":0} ");
  ASSERT_TRUE(p.Object) << p.Error;
  EXPECT_EQ(p.Object->String("a"), "x\"\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(p.Object->Find("b")->Text, "-12.5e+3");
  // Numbers keep their source text. One written with a fraction or exponent is no integer, even
  // where, as here, its value is whole (-12500).
  EXPECT_EQ(p.Object->Integer("b"), std::nullopt);
  EXPECT_EQ(p.Object->Find("c")->Kind, TJsonValue::jkBool);
  EXPECT_EQ(p.Object->Find("d")->Kind, TJsonValue::jkNull);
  EXPECT_EQ(p.Object->Integer("e"), 0);
  EXPECT_EQ(p.Object->String("missing"), std::nullopt);
  EXPECT_TRUE(ParseJsonObject("{}").Object);
}

TEST(ParseJsonObject, RefusesAnythingElse) {
  const char* const bad[] = {
      "",
      "[1]",
      "{\"a\":1,}",
      "{\"a\":1} x",
      "{\"a\":[1]}",
      "{\"a\":{\"b\":1}}",
      "{\"a\":1,\"a\":2}",
      "{\"a\":01}",
      "{\"a\":1.}",
      "{\"a\":.5}",
      "{\"a\":+1}",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\\x\"}",
      "{\"a\":\"\\ud800\"}",
      "{\"a\":\"\\udc00\"}",
      "{\"a\":\"\xC0\xAF\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"unfinished}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":tru}",
      "{\"a\":1",
  };
  for (const char* text : bad) {
    const TJsonParse p = ParseJsonObject(text);
    EXPECT_FALSE(p.Object) << text;
    EXPECT_FALSE(p.Error.empty()) << text;
  }
  EXPECT_FALSE(ParseJsonObject(std::string("{\"a\":\"\0\"}", 8)).Object);
}

TEST(ParseJsonObject, BoundsItsMembersAndIntegers) {
  EXPECT_TRUE(ParseJsonObject("{\"a\":1,\"b\":2}", 2).Object);
  EXPECT_FALSE(ParseJsonObject("{\"a\":1,\"b\":2,\"c\":3}", 2).Object);
  const TJsonParse big = ParseJsonObject("{\"n\":9223372036854775808,\"m\":-9223372036854775808}");
  ASSERT_TRUE(big.Object);
  // 9223372036854775808 is one more than int64_t holds. The object still parses; only the
  // conversion yields nothing.
  EXPECT_EQ(big.Object->Integer("n"), std::nullopt);
  EXPECT_EQ(big.Object->Integer("m"), INT64_MIN);
}

TEST(AppendJsonString, EscapesWhatJsonNeeds) {
  std::string out;
  AppendJsonString(out, std::string("a\"b\\c\n\x01\xC3\xA9", 9));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\u000a\\u0001\xC3\xA9\"");
  const TJsonParse back = ParseJsonObject("{\"s\":" + out + "}");
  ASSERT_TRUE(back.Object);
  EXPECT_EQ(back.Object->String("s"), std::string("a\"b\\c\n\x01\xC3\xA9", 9));
}

}  // namespace
