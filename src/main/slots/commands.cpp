#include "slots/commands.h"

#include "slots/answer.h"
#include "slots/upload.h"

namespace kovra {

namespace {

template <class Slot>
void begin(wshell::Call& call) {
  auto slot = call.state<Slot>("slot");
  if (rejected(call, slot)) return;
  auto filename = call.text("filename");
  if (rejected(call, filename)) return;
  auto total = call.optional_unsigned("total");
  if (rejected(call, total)) return;
  answer(call, begin_upload(*slot.value(), filename.value(), total.value()));
}

}  // namespace

void kovra_update_begin(wshell::Call& call) { begin<UpdateSlot>(call); }

void kovra_dravik_begin(wshell::Call& call) { begin<InstallerSlot>(call); }

void kovra_dravik_chunk(wshell::Call& call) {
  auto slot = call.state<InstallerSlot>("slot");
  if (rejected(call, slot)) return;
  auto data = call.text("data");
  if (rejected(call, data)) return;
  auto after = append_chunk(*slot.value(), data.value());
  if (after) call.resolve(after.value().received);
  else call.reject(after.error());
}

void kovra_dravik_cancel(wshell::Call& call) {
  auto slot = call.state<InstallerSlot>("slot");
  if (rejected(call, slot)) return;
  answer(call, cancel_upload(*slot.value()));
}

}  // namespace kovra
