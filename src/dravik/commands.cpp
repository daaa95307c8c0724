#include "dravik/commands.h"

#include "dravik/dravik.h"
#include "slots/answer.h"

#include <runtime/runtime.h>

namespace kovra {

asio::awaitable<void> kovra_dravik_install(wshell::Call call) {
  auto slot = call.state<InstallerSlot>("slot");
  if (rejected(call, slot)) co_return;
  auto kind = call.optional_text("kind");
  if (rejected(call, kind)) co_return;
  auto upload = take_complete_upload(*slot.value());
  if (!upload) {
    call.reject(upload.error());
    co_return;
  }
  auto outcome = co_await runtime::blocking(
      [path = upload.value().path, kind = kind.value().value_or("")] { return dravik_install_job(path, kind); });
  answer(call, outcome);
}

asio::awaitable<void> kovra_dravik_installed(wshell::Call call) {
  call.resolve(co_await runtime::blocking([] { return dravik_installed_job(); }));
}

void kovra_dravik_launch(wshell::Call& call) {
  auto path = call.text("path");
  if (rejected(call, path)) return;
  answer(call, dravik_launch(path.value()));
}

}  // namespace kovra
