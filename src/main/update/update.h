// Self-update: progress of the upload into the update slot, and the start of a verified installer.
#pragma once

#include <nlohmann/json.hpp>

#include "slots/download_slot.h"
#include "slots/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kovra {

inline constexpr std::string_view kUpdateProgressEvent = "kovra://update-progress";

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

// The event payload: the keys "received", "total", "percent", in that order.
nlohmann::ordered_json update_progress_value(const UpdateProgress& progress);

// Appends one chunk to the update upload; after the slot is released, `progress` is told how far
// the upload has come. Answers the bytes received so far.
Result<std::uint64_t> append_update_chunk(UpdateSlot& slot, std::string_view data,
                                          const std::function<void(const UpdateProgress&)>& progress);

// Checks that the upload is complete, takes it out of the slot into a folder of its own, checks
// that it is signed by the publisher key, then starts the installer as its kind requires. Answers
// the installer's path. An incomplete upload stays in the slot; once checked, an upload is never
// used again, whether it started or was refused, and it stays on disk.
Result<std::string> start_update_installer(UpdateSlot& slot, std::string_view publisher_key_hex);

}  // namespace kovra
