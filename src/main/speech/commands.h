// The speech commands, in place on the event-loop thread.
#pragma once

#include <wshell/shell.h>

namespace kovra {

void tts_available(wshell::Call& call);
void tts_speak(wshell::Call& call);  // "text"; "lang"?; "rate"?
void tts_stop(wshell::Call& call);

}  // namespace kovra
