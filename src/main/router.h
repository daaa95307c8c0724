// The one handler of page commands: finds the command by its exact name and runs it in place on
// the event-loop thread or as a task of the run time.
#pragma once

#include <wshell/shell.h>

namespace kovra {

// True when the name has a handler (the call is answered, or a task will answer it); false when
// it has none, and the window shell answers that it was not found.
bool invoke_router(wshell::Call& call);

}  // namespace kovra
