// The speech commands through the real command channel in a real window.
#include "speech/commands.h"

#include "../../slots/tests/live_app.h"
#include "../../slots/tests/stand_ins.h"

#include <chrono>
#include <thread>

namespace {

using namespace kovra::testing;
using Args = std::vector<std::string>;

// Binds the real command handlers to the names the page script invokes.
std::map<std::string, Route> speech_routes() {
  return {{"tts_available", {kovra::tts_available, {}}},
          {"tts_speak", {kovra::tts_speak, {}}},
          {"tts_stop", {kovra::tts_stop, {}}}};
}

// Expects five runs of spd-say: a cancel and a speaking run for each of the two accepted texts,
// and one cancel for the stop. The calls with a string rate or no text are refused before anything
// runs.
TEST(SpeechLive, SpeakReachesSpdSayAfterACancel) {
  StandIns stand_ins;
  stand_ins.add("spd-say");
  Json r = run_page(R"(
    const out = {};
    out.available = await settle(I.invoke('tts_available', {}));
    out.speak = await settle(I.invoke('tts_speak', {text: '-salaam', lang: 'fa-IR', rate: 1.125}));
    out.stringRate = await settle(I.invoke('tts_speak', {text: 'x', rate: '1'}));
    out.noText = await settle(I.invoke('tts_speak', {lang: 'en'}));
    out.nulls = await settle(I.invoke('tts_speak', {text: 'y', lang: null, rate: null}));
    out.stop = await settle(I.invoke('tts_stop', {}));
    await I.invoke('done', out);
  )", speech_routes());
  EXPECT_EQ(r["available"]["ok"], true);
  EXPECT_EQ(r["speak"], Json::parse(R"({"ok":null})"));
  // A numeric string is not converted to a number.
  EXPECT_TRUE(r["stringRate"].contains("err")) << r.dump();
  EXPECT_TRUE(r["noText"].contains("err")) << r.dump();
  // Null counts as absent: the run for "y" below has rate 0 and no "-l".
  EXPECT_EQ(r["nulls"], Json::parse(R"({"ok":null})"));
  EXPECT_EQ(r["stop"], Json::parse(R"({"ok":null})"));

  // Speaking runs are not waited for; give them a moment to record.
  for (int i = 0; i < 200 && stand_ins.calls("spd-say").size() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto calls = stand_ins.calls("spd-say");
  // Stops the test here if runs are lacking, since the indexing below needs them.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], (Args{"-C"}));
  // Rate 1.125 becomes 12.5, rounded to 13; "fa-IR" is cut to "fa".
  EXPECT_EQ(calls[1], (Args{"-r", "13", "-l", "fa", "--", "-salaam"}));
  EXPECT_EQ(calls[2], (Args{"-C"}));
  // The speaking run for "y" and the stop's cancel may record in either order.
  std::multiset<Args> rest(calls.begin() + 3, calls.end());
  // A multiset ignores the order but still notices a missing or repeated run.
  EXPECT_EQ(rest, (std::multiset<Args>{{"-C"}, {"-r", "0", "--", "y"}}));
}

// Stopping succeeds without a backend, while speaking reports an error.
TEST(SpeechLive, WithoutSpdSayThereIsNoBackend) {
  StandIns stand_ins(false);
  Json r = run_page(R"(
    const out = {};
    out.available = await settle(I.invoke('tts_available', {}));
    out.speak = await settle(I.invoke('tts_speak', {text: 'hello'}));
    out.stop = await settle(I.invoke('tts_stop', {}));
    await I.invoke('done', out);
  )", speech_routes());
  // The false here is the command's answer, not a failed call. tts_available keeps its first
  // answer for the life of a process, so this holds only where no earlier call in the same process
  // found spd-say.
  EXPECT_EQ(r["available"]["ok"], false);
  EXPECT_EQ(r["speak"]["err"], "no tts backend");
  EXPECT_EQ(r["stop"], Json::parse(R"({"ok":null})"));
}

}  // namespace
