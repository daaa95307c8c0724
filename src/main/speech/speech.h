// Text to speech through speech-dispatcher's command-line client "spd-say".
#pragma once

#include "slots/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

// "spd-say" when "which" finds it on PATH; asked afresh at every call.
std::optional<std::string> find_tts_backend();

// Whether speech is possible; worked out once per process. Event-loop thread only.
bool tts_available();

// Cancels speech in progress, when spd-say exists. Never fails.
void tts_stop();

// Speaks the first 400 characters of `text` in the background, after cancelling earlier speech.
// `lang` is a locale such as "fa-IR"; only its language part is passed on. Answers once spd-say
// has started. Errors: "no tts backend", the system's text of a failed start.
Result<Done> tts_speak(std::string_view text, std::optional<std::string_view> lang, float rate = 1.0f);

// spd-say's rate, -90 to 100, for a speaking rate where 1 is normal.
std::int32_t speech_rate(float rate);

// spd-say's arguments for one text, in order.
std::vector<std::string> speak_arguments(std::string_view text, std::optional<std::string_view> lang,
                                         float rate);

}  // namespace kovra
