// The upload commands that run in place on the event-loop thread.
#pragma once

#include "slots/upload.h"

#include <wshell/shell.h>

namespace kovra {

void kovra_update_begin(wshell::Call& call);  // update slot; "filename"; "total"?
void kovra_dravik_begin(wshell::Call& call);  // installer slot; "filename"; "total"?; the window
void kovra_dravik_chunk(wshell::Call& call);  // installer slot; "data"
void kovra_dravik_cancel(wshell::Call& call);  // installer slot

// Who is calling, as app-store uploads mark who began them: chunk, install and cancel reach only
// an upload that the calling window began (or one that no one in particular began).
UploadOwner upload_caller(wshell::Call& call);

}  // namespace kovra
