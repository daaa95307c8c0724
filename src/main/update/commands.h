// The self-update commands, in place on the event-loop thread.
#pragma once

#include "update/update.h"

#include <wshell/shell.h>

namespace kovra {

// Sends "kovra://update-progress" to every page and to the application's own listeners.
wshell::Result<void> emit_update_progress(const wshell::App& app, const UpdateProgress& progress);

void kovra_update_chunk(wshell::Call& call);    // application; update slot; "data"
void kovra_update_install(wshell::Call& call);  // application; update slot

// Gives a started installer 900 ms, then asks the application to exit with code 0; ends the
// process when the event loop has ended already.
void update_exit_thread(wshell::App app);

}  // namespace kovra
