// Chunked upload into a slot: begin names the file, each chunk appends decoded bytes to it.
// The slot folders sit in the shared temporary folder, so a folder is used only when it is a real
// folder of this user (never through a symbolic link), and it is kept private (mode 0700).
#pragma once

#include "slots/download_slot.h"
#include "slots/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovra {

// TMPDIR when set, used unchanged even when empty; otherwise "/tmp".
std::string temp_folder();

// Creates the slot's folder (and missing parents), empties or creates the upload file, and points
// the slot at it. Answers the upload file's path as UTF-8 text.
Result<std::string> begin_upload(DownloadSlot& slot, std::string_view filename,
                                 std::optional<std::uint64_t> total);

// Decodes one base64 chunk and appends it to the slot's upload file. Answers the slot's content
// after the chunk.
Result<PendingDownload> append_chunk(DownloadSlot& slot, std::string_view data);

// Empties the slot and deletes its upload file, if any.
Result<Done> cancel_upload(DownloadSlot& slot);

// Upload progress in whole percent, 0 to 100, or -1 when no total was announced.
std::int32_t upload_percent(std::uint64_t received, std::uint64_t total);

}  // namespace kovra
