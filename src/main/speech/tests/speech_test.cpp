#include "speech/speech.h"

#include "../../slots/tests/stand_ins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kovra::testing::StandIns;
using Args = std::vector<std::string>;

// Halves round away from zero: 1.125 gives 12.5 and so 13, 0.875 gives -13. In single precision
// 1.005 lies just below its decimal value, so it yields slightly less than 0.5 and rounds to 0.
// Infinities are clamped like other out-of-range rates.
TEST(SpeechRate, SinglePrecisionMapping) {
  const std::pair<float, int> cases[] = {
      {1.0f, 0},    {0.5f, -50},   {2.0f, 100},   {3.0f, 100},  {1000.0f, 100}, {0.1f, -90},
      {0.05f, -90}, {0.0f, -90},   {-1.0f, -90},  {1.25f, 25},  {1.125f, 13},   {0.875f, -13},
      {1.005f, 0},  {1.5f, 50},    {0.995f, 0},   {std::numeric_limits<float>::infinity(), 100},
      {-std::numeric_limits<float>::infinity(), -90}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (auto [rate, n] : cases) EXPECT_EQ(kovra::speech_rate(rate), n) << rate;
}

TEST(SpeechArguments, LanguagePartDashesAndTheCut) {
  EXPECT_EQ(kovra::speak_arguments("hi", std::nullopt, 1.0f), (Args{"-r", "0", "--", "hi"}));
  // The cut is at the first separator of either kind. A leading one leaves an empty language,
  // which is still passed after "-l".
  const std::pair<std::string, std::string> langs[] = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"-x", ""}, {"", ""}, {"zh-Hant_TW", "zh"}};
  for (const auto& [lang, part] : langs)
    EXPECT_EQ(kovra::speak_arguments("-n text", lang, 0.5f), (Args{"-r", "-50", "-l", part, "--", "-n text"}));

  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "\u06a9";  // two bytes each
  // The limit counts characters, not bytes: 400 of two bytes each make 800.
  EXPECT_EQ(kovra::speak_arguments(long_text, std::nullopt, 1.0f).back(), long_text.substr(0, 800));
  std::string emoji;
  for (int i = 0; i < 401; ++i) emoji += "\U0001F600";
  // 400 emoji of four bytes each; the 401st is dropped.
  EXPECT_EQ(kovra::speak_arguments(emoji, std::nullopt, 1.0f).back().size(), 1600u);
  // Leading spaces count towards the limit: 399 of them and "a" fill it, so no "b" is left.
  std::string padded = std::string(399, ' ') + "a" + std::string(10, 'b');
  EXPECT_EQ(kovra::speak_arguments(padded, std::nullopt, 1.0f).back(), std::string(399, ' ') + "a");
}

// Returns whatever was recorded after at most five seconds, so callers must check the size before
// indexing.
std::vector<Args> wait_calls(const StandIns& s, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (s.calls("spd-say").size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return s.calls("spd-say");
}

TEST(Speech, SpeakCancelsThenSpeaksInTheBackground) {
  StandIns stand_ins;
  // The script sleeps for 0.3 seconds unless its first argument is -C.
  stand_ins.add("spd-say", 0, "[ \"$1\" = -C ] || sleep 0.3");
  auto spoken = kovra::tts_speak("-- salaam", "fa-IR", 1.125f);
  ASSERT_TRUE(spoken) << spoken.error();
  auto calls = wait_calls(stand_ins, 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Args{"-C"}));
  EXPECT_EQ(calls[1], (Args{"-r", "13", "-l", "fa", "--", "-- salaam"}));

  // Blank text: nothing is run after the search.
  EXPECT_TRUE(kovra::tts_speak(" \n\t\u3000", std::nullopt));
  // The stop's cancel should be the third call; a run caused by the blank text would show up as an
  // extra one.
  kovra::tts_stop();
  calls = wait_calls(stand_ins, 3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], (Args{"-C"}));
}

TEST(Speech, SpeakFailsToStartWithTheSystemText) {
  StandIns stand_ins;
  // Found by "which" (executable) but not runnable by the kernel.
  std::ofstream(stand_ins.folder / "spd-say") << "\x7f" "ELF garbage";
  ::chmod((stand_ins.folder / "spd-say").c_str(), 0755);
  // The search succeeds and the failed cancel is ignored, so the error comes from starting the
  // speaking run.
  EXPECT_EQ(kovra::tts_speak("hello", std::nullopt).error(), "Exec format error (os error 8)");
}

TEST(Speech, WithoutSpdSayNothingIsRun) {
  StandIns stand_ins(false);
  EXPECT_FALSE(kovra::find_tts_backend());
  EXPECT_FALSE(kovra::tts_available());
  // The backend is looked for before the text is examined, so even blank text gives the error.
  EXPECT_EQ(kovra::tts_speak("   ", std::nullopt).error(), "no tts backend");
  kovra::tts_stop();

  // The answer is kept for the life of the process.
  stand_ins.add("spd-say");
  EXPECT_TRUE(kovra::find_tts_backend());
  EXPECT_FALSE(kovra::tts_available());
  EXPECT_TRUE(stand_ins.calls("spd-say").empty());
}

}  // namespace
