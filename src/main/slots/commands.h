// The upload commands that run in place on the event-loop thread.
#pragma once

#include <wshell/shell.h>

namespace kovra {

void kovra_update_begin(wshell::Call& call);  // update slot; "filename"; "total"?
void kovra_dravik_begin(wshell::Call& call);  // installer slot; "filename"; "total"?
void kovra_dravik_chunk(wshell::Call& call);  // installer slot; "data"
void kovra_dravik_cancel(wshell::Call& call);  // installer slot

}  // namespace kovra
