// The reader of the JSON text that pages send: what JSON.stringify writes, read as the general
// parser would, with the page's own number and string semantics; anything else refused.
#include "core.h"

#include <gtest/gtest.h>

namespace {

using wshell::Json;
using wshell::parse_page_json;

TEST(PageJson, ReadsWhatTheGeneralParserReads) {
  for (const char* text : {
           R"({})", R"([])", R"(null)", R"(true)", R"(false)", R"(0)", R"(-0)", R"(12.5)", R"(-3)", R"(1e3)",
           R"(2.5E-3)", R"("")", R"("x\"\\\/\b\f\n\r\t")", R"("\u00e9\u200c")", R"("قالب")",
           R"({"a":[1,"x",{"b":null}],"c":{"d":[[]]},"e":false})", R"( [ 1 , 2 ] )", R"({"k":1,"k":2})",
           R"(9007199254740992)", R"(-9007199254740992)", R"("\ud83d\ude00")"}) {
    auto got = parse_page_json(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, Json::parse(text)) << text;
  }
}

TEST(PageJson, KeepsNulAndMendsLoneSurrogates) {
  auto got = parse_page_json(R"({"s":"a\u0000b\ud800c\udc00d\ud83d\ude00\udbff"})");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["s"], std::string("a\0b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xF0\x9F\x98\x80\xEF\xBF\xBD", 18));
  // A high surrogate followed by an escape that is no low surrogate: both read on their own.
  EXPECT_EQ(*parse_page_json(R"("\ud800\u0041")"), "\xEF\xBF\xBD" "A");
}

TEST(PageJson, IntegersBeyondDoublePrecisionAreThePagesDoubles) {
  // JSON.stringify(2 ** 60) and JSON.stringify(-(2 ** 60)).
  EXPECT_EQ(parse_page_json("1152921504606847000")->get<double>(), 1152921504606846976.0);
  EXPECT_TRUE(parse_page_json("1152921504606847000")->is_number_float());
  EXPECT_EQ(parse_page_json("-1152921504606847000")->get<double>(), -1152921504606846976.0);
  EXPECT_TRUE(parse_page_json("9007199254740992")->is_number_unsigned());
  EXPECT_EQ(parse_page_json("1e300")->get<double>(), 1e300);
}

TEST(PageJson, NestingIsBounded) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_page_json(nested(101)));
  EXPECT_FALSE(parse_page_json(nested(102)));
  EXPECT_FALSE(parse_page_json(nested(100000)));
  EXPECT_TRUE(parse_page_json(R"({"a":{"b":1}})", 2));
  EXPECT_FALSE(parse_page_json(R"({"a":{"b":1}})", 1));
}

TEST(PageJson, RefusesWhatIsNoJson) {
  for (std::string_view text : {"", " ", "{", "[1,]", "{\"a\":1,}", "{a:1}", "[1 2]", "01", "1.", ".5", "-", "+1",
                                "1e", "1e999", "\"abc", "\"\\x\"", "\"\\u12\"", "\"a\tb\"", "nul", "truex",
                                "{} {}", "\"\xff\"", "\"\xc3\"", "NaN", "[1]]"}) {
    EXPECT_FALSE(parse_page_json(text)) << text;
  }
  EXPECT_FALSE(parse_page_json(std::string_view("\"a\0b\"", 5)));
}

}  // namespace
