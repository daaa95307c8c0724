/*
 * Speaks by running spd-say: a request looks for the program, skips blank text, cancels earlier
 * speech and then starts a detached run. The cancel comes first so that it cannot silence the new
 * text.
 */
#include "speech/speech.h"

#include "slots/process.h"

#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kovra {

namespace {

constexpr std::size_t kMaxCharacters = 400;

// The first `count` Unicode scalar values of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // A character's first byte past the limit marks the cut, so no sequence is split: "éa" with
    // count 1 stops at index 2 and keeps both bytes of "é".
    if (seen++ == count) return text.substr(0, i);
  }
  return text;
}

bool only_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Ill-formed UTF-8 gives a negative c and counts as something to speak; empty text counts as
    // blank.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

void cancel_speech() { run_process({"spd-say", "-C"}, Output::inherit); }

}  // namespace

std::optional<std::string> find_tts_backend() {
  auto code = run_process({"which", "spd-say"}, Output::discard);
  if (code && code.value() == 0) return std::string("spd-say");
  return std::nullopt;
}

bool tts_available() {
  // Keeps the first answer, found or not, whereas tts_speak and tts_stop search again.
  static std::optional<bool> known;
  if (!known) known = find_tts_backend().has_value();
  return *known;
}

void tts_stop() {
  if (find_tts_backend()) cancel_speech();
}

std::int32_t speech_rate(float rate) {
  float r = rate;
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  float x = std::round((r - 1.0f) * 100.0f);
  // NaN passes both comparisons unchanged and must be caught before the integer cast, which is
  // undefined for it.
  if (std::isnan(x)) return 0;
  return static_cast<std::int32_t>(x);
}

std::vector<std::string> speak_arguments(std::string_view text, std::optional<std::string_view> lang,
                                         float rate) {
  std::vector<std::string> args{"-r", std::to_string(speech_rate(rate))};
  if (lang) {
    args.emplace_back("-l");
    // Without a separator the find gives npos, and substr keeps the whole string.
    args.emplace_back(lang->substr(0, lang->find_first_of("-_")));
  }
  // Ends the options, so text starting with a dash is still spoken.
  args.emplace_back("--");
  args.emplace_back(first_characters(text, kMaxCharacters));
  return args;
}

Result<Done> tts_speak(std::string_view text, std::optional<std::string_view> lang, float rate) {
  if (!find_tts_backend()) return Error{"no tts backend"};
  if (only_white_space(first_characters(text, kMaxCharacters))) return Done{};
  cancel_speech();
  std::vector<std::string> argv{"spd-say"};
  for (auto& a : speak_arguments(text, lang, rate)) argv.push_back(std::move(a));
  auto started = start_detached(argv, Output::discard);
  if (!started) return Error{started.error()};
  return Done{};
}

}  // namespace kovra
