/*
 * Connects the page's calls to the speech functions; a rejected argument ends the handler before
 * any speech is started or cancelled.
 */
#include "speech/commands.h"

#include "slots/answer.h"
#include "speech/speech.h"

namespace kovra {

void tts_available(wshell::Call& call) { call.resolve(kovra::tts_available()); }

void tts_speak(wshell::Call& call) {
  auto text = call.text("text");
  if (rejected(call, text)) return;
  auto lang = call.optional_text("lang");
  if (rejected(call, lang)) return;
  auto rate = call.optional_number("rate");
  if (rejected(call, rate)) return;
  std::optional<std::string_view> language;
  // The outer value is the parse result, the inner one the optional text; the view points into
  // lang, which outlives the call below.
  if (lang.value()) language = *lang.value();
  answer(call, kovra::tts_speak(text.value(), language, static_cast<float>(rate.value().value_or(1.0))));
}

void tts_stop(wshell::Call& call) {
  kovra::tts_stop();
  call.resolve(nullptr);
}

}  // namespace kovra
