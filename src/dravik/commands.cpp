#include "dravik/commands.h"

#include "dravik/dravik.h"
#include "slots/answer.h"
#include "slots/commands.h"
#include "slots/upload.h"

#include <runtime/runtime.h>

namespace kovra {

asio::awaitable<void> kovra_dravik_install(wshell::Call call) {
  auto slot = call.state<InstallerSlot>("slot");
  if (rejected(call, slot)) co_return;
  auto kind = call.optional_text("kind");
  if (rejected(call, kind)) co_return;
  auto upload = take_complete_upload(*slot.value(), upload_caller(call));
  if (!upload) {
    call.reject(upload.error());
    co_return;
  }
  // A named job: g++ 12 mishandles init-captures written inside a co_await expression.
  std::string path = upload.value().path;
  std::string package_kind = kind.value().value_or("");
  auto job = [path, package_kind] { return dravik_install_job(path, package_kind); };
  auto outcome = co_await runtime::blocking(std::move(job));
  // The folder the upload was claimed into goes with it; a kept upload keeps it.
  release_claim_folder(path);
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
