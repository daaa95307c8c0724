// The two upload slots: each holds at most one upload under way behind a lock. A section that
// leaves the lock by an exception marks the slot poisoned for the rest of the process, and every
// later locker is refused with "state poisoned".
#pragma once

#include "slots/safe_file.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kovra {

// One upload under way. No file stays open between commands.
struct PendingDownload {
  std::string path;            // the upload file, directly inside the slot's folder
  std::uint64_t total = 0;     // size announced at begin; 0 when none was
  std::uint64_t received = 0;  // bytes of all chunks written whole since begin
  FileId file;                 // the file that begin created; only it is ever written or used
  std::uint64_t begun_by = 0;  // who began it (upload.h, UploadOwner); 0 for no one in particular
};

inline constexpr std::string_view kStatePoisoned = "state poisoned";

class DownloadSlot {
 public:
  using Content = std::optional<PendingDownload>;

  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;

  // The slot's folder inside the temporary folder.
  std::string_view folder() const { return folder_; }

  // Runs f(content) under the lock and answers its result, or nothing when the slot is poisoned
  // (f is then not run). A void f answers std::monostate.
  template <class F>
  auto locked(F&& f) {
    using R = std::invoke_result_t<F&, Content&>;
    using Out = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::lock_guard hold(mutex_);
    std::optional<Out> out;
    if (poisoned_) return out;
    try {
      if constexpr (std::is_void_v<R>) {
        f(content_);
        out.emplace();
      } else {
        out.emplace(f(content_));
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return out;
  }

  bool poisoned() const {
    std::lock_guard hold(mutex_);
    return poisoned_;
  }

 protected:
  explicit DownloadSlot(std::string_view folder) : folder_(folder) {}

 private:
  std::string_view folder_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  Content content_;
};

// Self-update uploads, driven by the panel.
struct UpdateSlot : DownloadSlot {
  UpdateSlot() : DownloadSlot("kovra-update") {}
};

// App-store uploads, driven by the page script's installer bridge.
struct InstallerSlot : DownloadSlot {
  InstallerSlot() : DownloadSlot("kovra-dravik") {}
};

}  // namespace kovra
