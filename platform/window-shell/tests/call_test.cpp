// Argument extraction by kind, and answering once.
#include <wshell/testing.h>

#include <gtest/gtest.h>

namespace {

using wshell::Json;
namespace t = wshell::testing;

// Checks how a Call hands its arguments to a command and how its answer gets back. The fixture
// makes calls to a command named probe from JSON arguments and collects what they answer in a
// shared Answers, which records the count, the outcome and the value. The later tests use the same
// application for typed state and for events; gtest builds a new fixture for each test, so neither
// carries over.
struct Fixture : ::testing::Test {
  wshell::App app = t::make_app();
  std::shared_ptr<t::Answers> answers = std::make_shared<t::Answers>();
  wshell::Call call(Json args) { return t::make_call(app, "probe", std::move(args), answers); }
};

using CallArgs = Fixture;

TEST_F(CallArgs, TextRequiresAString) {
  auto args = Json::parse(R"({"s": "x", "n": null, "d": 5})");
  auto c = call(args);
  EXPECT_EQ(c.text("s").value(), "x");
  EXPECT_EQ(c.text("missing").error(), "invalid argument `missing` of command probe: missing required key");
  EXPECT_EQ(c.text("n").error(), "invalid argument `n` of command probe: expected a string, got null");
  EXPECT_FALSE(c.text("d").ok());
}

TEST_F(CallArgs, NullAndMissingAreAbsentOnlyForOptionalKinds) {
  auto c = call(Json::parse(R"({"n": null})"));
  for (const char* key : {"n", "missing"}) {
    // Two layers are opened here: value() needs a result without an error, and has_value() then
    // asks whether the argument was there.
    EXPECT_FALSE(c.optional_text(key).value().has_value()) << key;
    EXPECT_FALSE(c.optional_number(key).value().has_value()) << key;
    EXPECT_FALSE(c.optional_unsigned(key).value().has_value()) << key;
  }
}

TEST_F(CallArgs, NumbersByKind) {
  struct Case {
    const char* json;
    std::optional<double> number;  // nullopt: argument error
    std::optional<std::uint64_t> unsigned_value;
  };
  // The largest 64-bit value, 2^64 - 1, stays exact as unsigned but rounds to 2^64 as a double. A
  // quoted "12" is a string and is not converted.
  const Case cases[] = {
      {"7", 7.0, 7},
      {"12.5", 12.5, std::nullopt},
      {"-1", -1.0, std::nullopt},
      {"0", 0.0, 0},
      {"18446744073709551615", 18446744073709551615.0, 18446744073709551615u},
      {"\"12\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
  };
  for (auto& k : cases) {
    auto c = call(Json{{"v", Json::parse(k.json)}});
    auto n = c.optional_number("v");
    EXPECT_EQ(n.ok(), k.number.has_value()) << k.json;
    // EXPECT lets the test go on after a mismatch, so the value is read only when both sides have
    // one.
    if (n && k.number) {
      EXPECT_EQ(*n.value(), *k.number) << k.json;
    }
    auto u = c.optional_unsigned("v");
    EXPECT_EQ(u.ok(), k.unsigned_value.has_value()) << k.json;
    if (u && k.unsigned_value) {
      EXPECT_EQ(*u.value(), *k.unsigned_value) << k.json;
    }
    if (!u) {
      EXPECT_NE(u.error().find("`v` of command probe"), std::string::npos) << u.error();
    }
  }
}

TEST_F(CallArgs, UnsignedRefusalsSayWhatIsWrong) {
  // The sign is reported before the fraction, as -0.5 shows. 18446744073709551616 is 2^64, one
  // more than fits.
  const std::pair<const char*, const char*> cases[] = {
      {"12.5", "got a fraction"},
      {"-1", "got a negative number"},
      {"-0.5", "got a negative number"},
      {"1e20", "got a number too large for 64 bits"},
      {"18446744073709551616", "got a number too large for 64 bits"},
      {"\"5\"", "got string"},
  };
  for (auto& [json, reason] : cases) {
    auto u = call(Json{{"v", Json::parse(json)}}).optional_unsigned("v");
    ASSERT_FALSE(u.ok()) << json;
    EXPECT_EQ(u.error(), std::string("invalid argument `v` of command probe: expected an unsigned integer, ") + reason)
        << json;
  }
  // Exponent notation alone is no reason to refuse: 1e19 is whole and below 2^64, about 1.8e19.
  EXPECT_EQ(*call(Json{{"v", Json::parse("1e19")}}).optional_unsigned("v").value(), 10000000000000000000u);
}

TEST_F(CallArgs, ARawBodyFailsEveryKeyedArgument) {
  // The length is given because the first byte is NUL; without it the string would end up empty.
  auto c = t::make_raw_call(app, "probe", std::string("\0\1\2", 3), answers);
  ASSERT_TRUE(c.raw_body());
  EXPECT_EQ(*c.raw_body(), std::string("\0\1\2", 3));
  EXPECT_FALSE(c.text("x").ok());
  // Optional kinds fail too: a raw body is an error here, not an absent argument.
  EXPECT_FALSE(c.optional_text("x").ok());
  EXPECT_FALSE(c.optional_number("x").ok());
  EXPECT_EQ(c.optional_unsigned("x").error(),
            "invalid argument `x` of command probe: the call carries a raw body, not arguments");
}

TEST_F(CallArgs, ArgumentsThatAreNoObjectFailKeyedArguments) {
  auto c = call(Json::array({1, 2}));
  EXPECT_FALSE(c.optional_text("x").ok());
}

struct Slot {
  // The default differs from 5 and 9, so finding 5 below proves that the first registered value is
  // kept.
  int n = 1;
};

TEST_F(CallArgs, StateIsRegisteredOnceAndFoundByType) {
  EXPECT_FALSE(call({}).state<Slot>("slot").ok());
  EXPECT_TRUE(app.manage<Slot>(Slot{5}));
  EXPECT_FALSE(app.manage<Slot>(Slot{9}));
  EXPECT_EQ(call({}).state<Slot>("slot").value()->n, 5);
}

TEST_F(CallArgs, TheFirstAnswerCountsAndADroppedCallIsRejected) {
  {
    // The inner scope destroys the call before the count is read, so the check also covers
    // destruction after an answer.
    auto c = call({});
    c.resolve(Json{{"a", 1}});
    c.reject("late");
    c.resolve(2);
  }
  EXPECT_EQ(answers->count, 1);
  EXPECT_TRUE(answers->ok);
  EXPECT_EQ(answers->value, Json({{"a", 1}}));

  auto dropped = std::make_shared<t::Answers>();
  { auto c = t::make_call(app, "forgotten", {}, dropped); }
  EXPECT_EQ(dropped->count, 1);
  EXPECT_FALSE(dropped->ok);
  EXPECT_EQ(dropped->value, "command forgotten ended without an answer");

  auto moved = std::make_shared<t::Answers>();
  {
    auto c = t::make_call(app, "moved", {}, moved);
    // Both objects are destroyed at the end of the scope, and the emptied one must not add a
    // rejection of its own.
    auto d = std::move(c);
    d.reject(Json("no").get<std::string>());
  }
  EXPECT_EQ(moved->count, 1);
  EXPECT_EQ(moved->value, "no");
}

TEST_F(CallArgs, EmitReachesTheApplicationsOwnListenersOfThatName) {
  std::vector<Json> got;
  auto id = app.listen("kovra://update-progress", [&](const Json& p) { got.push_back(p); });
  app.listen("other", [&](const Json&) { got.push_back("wrong"); });
  EXPECT_TRUE(app.emit("kovra://update-progress", Json{{"percent", 5}}).ok());
  EXPECT_FALSE(app.emit("bad name", {}).ok());
  app.unlisten(id);
  EXPECT_TRUE(app.emit("kovra://update-progress", 1).ok());
  // One entry means that the listener for the other name stayed silent and that the payload 1,
  // sent after unlisten, reached nobody.
  EXPECT_EQ(got, std::vector<Json>{Json({{"percent", 5}})});
}

}  // namespace
