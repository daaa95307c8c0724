/*
 * Checks which user ids and tokens make a SharedRecord, how a record is written as JSON, and which
 * stored texts parse_shared_record takes back. Reading is wider than writing: to_json produces one
 * compact form, while the reader also takes other member orders, unknown members and a plain
 * array. Both SharedRecord::create and the reader apply the rules on ids and tokens, so
 * well-formed JSON can still be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record.h"

namespace {

using signin::parse_shared_record;
using signin::SharedRecord;

// Sixteen characters is the shortest token accepted, so the tests that use this one also sit on
// the lower limit.
const std::string kToken16 = "abcdefghij+-./=_";  // every non-alphanumeric of the alphabet too

// An id has 1 to 64 letters, digits, _ or -, and a token 16 to 4096 characters of its alphabet.
// Each limit is tried on both sides: 64 passes and 65 fails, 15 fails and 16 passes.
TEST(SharedRecord, CreateAppliesTheRules) {
  struct Case {
    std::string user_id, token;
    bool ok;
  } cases[] = {
      {"u", kToken16, true},
      {std::string(64, 'a'), kToken16, true},
      {std::string(65, 'a'), kToken16, false},
      {"", kToken16, false},
      {"Az09_-", kToken16, true},
      {"a.b", kToken16, false},
      {"a b", kToken16, false},
      {"\xc3\xa9", kToken16, false},
      {"u", std::string(15, 't'), false},
      {"u", std::string(16, 't'), true},
      {"u", std::string(4096, '~'), true},
      {"u", std::string(4097, '~'), false},
      {"u", "abcdefgh ijklmnop", false},
      {"u", "abcdefgh%ijklmnop", false},
      {"u", "abcdefgh\x80ijklmnop", false},
  };
  for (const auto& c : cases) {
    auto r = SharedRecord::create(c.user_id, c.token);
    EXPECT_EQ(r.has_value(), c.ok) << c.user_id << " / " << c.token;
    if (r) {
      EXPECT_EQ(r->v, 1);
      EXPECT_EQ(r->user_id, c.user_id);
      EXPECT_EQ(r->refresh_token, c.token);
    }
  }
}

TEST(SharedRecord, StampsNowAndWritesCompactJsonInOrder) {
  auto before = signin::now_ms();
  auto r = SharedRecord::create("user_1", kToken16);
  ASSERT_TRUE(r);
  // The stamp must lie between two readings of the same clock, which needs no tolerance.
  EXPECT_GE(r->updated_at, before);
  EXPECT_LE(r->updated_at, signin::now_ms());
  EXPECT_GT(before, 1'600'000'000'000);  // a real clock in ms, not s

  // A fixed stamp makes the text predictable, and a negative one shows that the sign survives the
  // round trip.
  r->updated_at = -5;
  EXPECT_EQ(r->to_json(), R"({"v":1,"user_id":"user_1","refresh_token":"abcdefghij+-./=_","updated_at":-5})");
  EXPECT_EQ(parse_shared_record(r->to_json()), *r);
}

TEST(SharedRecord, TokenAlphabetIsByteWise) {
  // Only the characters are judged here, so the empty text passes; the minimum length is enforced
  // by create.
  EXPECT_TRUE(signin::is_token_text(""));
  EXPECT_TRUE(signin::is_token_text("AZaz09+-./=_~"));
  // The explicit length 2 keeps the NUL byte. Without it the string would end at "a", which is a
  // valid text.
  for (const std::string& bad : std::vector<std::string>{"a b", "a%", "a\"", "a\\", "a,", "\xc3\xa9", std::string("a\0", 2)})
    EXPECT_FALSE(signin::is_token_text(bad)) << bad;
}

// The array form is version, user id, token and an optional time. A time left out reads as 0, but
// null, a fraction or a number past 64 bits spoils the record: 9223372036854775807 is kept, one
// more is refused and not wrapped. A known member given twice is refused, even with equal values.
// After the value only JSON's own white space may follow, which a vertical tab is not.
TEST(ReadSharedRecord, AcceptsExactlyTheStoredForms) {
  const std::string t = kToken16;
  struct Case {
    std::string text;
    bool ok;
    std::int64_t updated_at = 0;
  } cases[] = {
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":7})", true, 7},
      {R"({"updated_at":7,"refresh_token":")" + t + R"(","user_id":"u","v":1})", true, 7},
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"("})", true, 0},
      {R"({"v":1,"extra":{"v":2,"x":[1,{"user_id":5}]},"user_id":"u","refresh_token":")" + t + R"("})", true, 0},
      {R"({"v":1,"extra":null,"more":1.5,"user_id":"u","refresh_token":")" + t + R"("})", true, 0},
      {R"({"v":1,"user_id":"\u0075","refresh_token":")" + t + R"("})", true, 0},  // escapes decoded
      {R"( {"v":1,"user_id":"u","refresh_token":")" + t + "\"}\n\n\r\t ", true, 0},
      {R"([1,"u",")" + t + R"("])", true, 0},
      {R"([1,"u",")" + t + R"(",-9223372036854775808])", true, INT64_MIN},
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":9223372036854775807})", true, INT64_MAX},
      // unusable texts
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":9223372036854775808})", false},
      {R"([1,"u"])", false},
      {R"([1,"u",")" + t + R"(",0,0])", false},
      {R"([1,"u",")" + t + R"(",[0]])", false},
      {R"({"v":1,"v":1,"user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":1,"user_id":"u","user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":1,"refresh_token":")" + t + R"("})", false},
      {R"({"user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":2,"user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":256,"user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":-1,"user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":1.0,"user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":"1","user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":null,"user_id":"u","refresh_token":")" + t + R"("})", false},
      {R"({"v":1,"user_id":["u"],"refresh_token":")" + t + R"("})", false},
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":1.5})", false},
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":null})", false},
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"("} {})", false},
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"("}x)", false},
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + "\"}\v", false},
      {"1", false},
      {"\"text\"", false},
      {"", false},
      {"not json", false},
      // usable JSON, broken rules
      {R"({"v":1,"user_id":"","refresh_token":")" + t + R"("})", false},
      {R"({"v":1,"user_id":")" + std::string(65, 'u') + R"(","refresh_token":")" + t + R"("})", false},
      {R"({"v":1,"user_id":"u","refresh_token":"short"})", false},
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefgh ijklmnop"})", false},
  };
  for (const auto& c : cases) {
    auto r = parse_shared_record(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // EXPECT_EQ carries on after a mismatch, so the fields are read only when a record is both
    // there and wanted.
    if (r && c.ok) {
      EXPECT_EQ(r->user_id, "u") << c.text;
      EXPECT_EQ(r->refresh_token, t) << c.text;
      EXPECT_EQ(r->updated_at, c.updated_at) << c.text;
    }
  }
}

TEST(ReadSharedRecord, DeepNestingInASkippedMemberIsNoProblem) {
  // The unknown member comes first, so the reader must get through 100,000 levels to reach the
  // members it needs. One stack frame per level could exhaust the stack.
  std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_TRUE(parse_shared_record(R"({"x":)" + deep + R"(,"v":1,"user_id":"u","refresh_token":")" + kToken16 + "\"}"));
}

}  // namespace
