#include "update/commands.h"

#include "slots/answer.h"

#include <kovra/build_settings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace kovra {

wshell::Result<void> emit_update_progress(const wshell::App& app, const UpdateProgress& progress) {
  return app.emit_ordered(kUpdateProgressEvent, update_progress_value(progress));
}

void kovra_update_chunk(wshell::Call& call) {
  wshell::App app = call.app();
  auto slot = call.state<UpdateSlot>("slot");
  if (rejected(call, slot)) return;
  auto data = call.text("data");
  if (rejected(call, data)) return;
  // A lost progress event does not stop the upload.
  answer(call, append_update_chunk(*slot.value(), data.value(),
                                   [&](const UpdateProgress& p) { (void)emit_update_progress(app, p); }));
}

void kovra_update_install(wshell::Call& call) {
  wshell::App app = call.app();
  auto slot = call.state<UpdateSlot>("slot");
  if (rejected(call, slot)) return;
  auto started = start_update_installer(*slot.value(), settings::publisher_key_hex);
  if (started) {
    try {
      std::thread(update_exit_thread, app).detach();
    } catch (const std::system_error&) {
      std::fputs("failed to spawn thread\n", stderr);
      std::abort();
    }
  }
  answer(call, started);
}

void update_exit_thread(wshell::App app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  if (!app.request_exit(0)) wshell::exit_process(0);
}

}  // namespace kovra
