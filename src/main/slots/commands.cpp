#include "slots/commands.h"

#include "slots/answer.h"
#include "slots/upload.h"

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace kovra {

namespace {

// The windows that began app-store uploads, each with its mark, so that a closed window takes
// the upload it began along: no page is left there to finish or cancel it, and it would stay
// pending, half written, for whoever begins next. Main thread only: begin runs in place, and
// window events arrive there, but install asks from its task, hence the lock.
struct UploadWindows {
  std::mutex mutex;
  std::vector<std::pair<wshell::Window, UploadOwner>> known;
  UploadOwner last = 0;
};

// A mark never handed out: a window that has begun no upload may use none of another's.
constexpr UploadOwner kNoUpload = ~UploadOwner{0};

// The calling window's mark, or 0 when there is no calling window. Its destruction and the loss of
// its page are watched from the first upload it begins on. `gone` tells that it has closed already (a call that outlived its
// window), so that no destruction will be seen: the caller drops the upload itself.
UploadOwner begun_by(wshell::Call& call, const std::shared_ptr<InstallerSlot>& slot, bool& gone) {
  auto window = call.window();
  if (!window) return 0;
  auto app = call.app();
  app.manage<UploadWindows>();
  auto windows = app.state<UploadWindows>();
  UploadOwner mark;
  {
    std::lock_guard hold(windows->mutex);
    for (auto& [known, known_mark] : windows->known)
      if (known == window.value()) return known_mark;
    mark = ++windows->last;
    gone = !window.value().url();
    if (gone) return mark;
    windows->known.emplace_back(window.value(), mark);
  }
  window.value().on_event([mark, slot = std::weak_ptr(slot), windows = std::weak_ptr(windows)](
                              const wshell::WindowEvent& event) {
    using Kind = wshell::WindowEvent::Kind;
    // A page that is gone, with its window or its web process, can no longer finish its upload.
    if (event.kind != Kind::destroyed && event.kind != Kind::page_lost) return;
    if (auto s = slot.lock()) (void)cancel_upload_of(*s, mark);
    if (event.kind != Kind::destroyed) return;
    if (auto w = windows.lock()) {
      std::lock_guard hold(w->mutex);
      std::erase_if(w->known, [mark](const auto& k) { return k.second == mark; });
    }
  });
  return mark;
}

}  // namespace

UploadOwner upload_caller(wshell::Call& call) {
  auto window = call.window();
  if (!window) return 0;
  auto windows = call.app().state<UploadWindows>();
  if (!windows) return kNoUpload;
  std::lock_guard hold(windows->mutex);
  for (auto& [known, mark] : windows->known)
    if (known == window.value()) return mark;
  return kNoUpload;
}

namespace {

// Reads the arguments, then begins; the app-store upload is marked with the calling window.
template <class Slot>
void begin(wshell::Call& call) {
  auto slot = call.state<Slot>("slot");
  if (rejected(call, slot)) return;
  auto filename = call.text("filename");
  if (rejected(call, filename)) return;
  auto total = call.optional_unsigned("total");
  if (rejected(call, total)) return;
  if constexpr (std::is_same_v<Slot, InstallerSlot>) {
    bool gone = false;
    UploadOwner owner = begun_by(call, slot.value(), gone);
    auto path = begin_upload(*slot.value(), filename.value(), total.value(), owner);
    if (path && gone) (void)cancel_upload_of(*slot.value(), owner);
    answer(call, path);
  } else {
    answer(call, begin_upload(*slot.value(), filename.value(), total.value()));
  }
}

}  // namespace

void kovra_update_begin(wshell::Call& call) { begin<UpdateSlot>(call); }

void kovra_dravik_begin(wshell::Call& call) { begin<InstallerSlot>(call); }

void kovra_dravik_chunk(wshell::Call& call) {
  auto slot = call.state<InstallerSlot>("slot");
  if (rejected(call, slot)) return;
  auto data = call.text("data");
  if (rejected(call, data)) return;
  auto after = append_chunk(*slot.value(), data.value(), upload_caller(call));
  if (after) call.resolve(after.value().received);
  else call.reject(after.error());
}

void kovra_dravik_cancel(wshell::Call& call) {
  auto slot = call.state<InstallerSlot>("slot");
  if (rejected(call, slot)) return;
  answer(call, cancel_upload(*slot.value(), upload_caller(call)));
}

}  // namespace kovra
