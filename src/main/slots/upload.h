// Chunked upload into a slot: begin creates the file, each chunk appends decoded bytes to it.
// The slot folders sit in the shared temporary folder, so a folder is used only when it is a real
// folder of this user (never through a symbolic link), and it is kept private (mode 0700). An
// upload file is always one that begin created itself, and every later use checks that it still
// is: whatever stood under its name before (a file of another user, a hard or symbolic link) is
// removed, never written through.
#pragma once

#include "slots/download_slot.h"
#include "slots/fd.h"
#include "slots/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace kovra {

// TMPDIR when set, used unchanged even when empty; otherwise "/tmp".
std::string temp_folder();

// Who began an upload, so that the upload can go when they do (a window that closes): a mark that
// is never handed out twice, or 0 for no one in particular.
using UploadOwner = std::uint64_t;

// Whether `who` may go on with `upload`: anyone when it was begun by no one in particular,
// otherwise only whoever began it. Two windows share the one app-store slot; once one has begun,
// the other's chunks, install or cancel must not reach that upload.
inline bool may_use(const PendingDownload& upload, UploadOwner who) {
  return upload.begun_by == 0 || upload.begun_by == who;
}

// Creates the slot's folder (and missing parents), replaces whatever has the upload file's name by
// a new empty file (mode 0600), and points the slot at it, begun by `owner`. Answers the upload
// file's path as UTF-8 text.
Result<std::string> begin_upload(DownloadSlot& slot, std::string_view filename,
                                 std::optional<std::uint64_t> total, UploadOwner owner = 0);

// Decodes one base64 chunk and appends it to the slot's upload file. Answers the slot's content
// after the chunk. An upload that `who` may not use is, to them, no upload at all.
Result<PendingDownload> append_chunk(DownloadSlot& slot, std::string_view data, UploadOwner who = 0);

// Empties the slot and deletes its upload file, if any and if `who` may use it.
Result<Done> cancel_upload(DownloadSlot& slot, UploadOwner who = 0);

// The same, but only for an upload that `owner` (not 0) began: an upload begun since by someone
// else, or already taken by an install, stays. Answers whether it cancelled one.
Result<bool> cancel_upload_of(DownloadSlot& slot, UploadOwner owner);

// Opens the upload's file with `flags` (O_RDONLY, or O_WRONLY | O_APPEND), refused unless it is
// still the file that begin created: a regular file of ours, with one name.
Result<Fd> open_upload(const PendingDownload& upload, int flags);

// The upload file's metadata, refused unless it is still the file that begin created. Nothing is
// opened, so nothing that watches the open files sees it.
Result<struct stat> inspect_upload(const PendingDownload& upload);

// An upload taken out of reach of the upload commands, open for reading.
struct ClaimedUpload {
  Fd file;
  std::string path;
};

// Moves the upload's file into a folder made for it alone (mode 0700, a fresh name, inside the
// slot's folder), where no later begin, chunk or cancel can reach it, and opens it there. Call it
// once the upload has been taken out of its slot.
Result<ClaimedUpload> claim_upload(const PendingDownload& upload);

// Removes the folder that claim_upload made for the file at `claimed_path`, when it is empty.
void release_claim_folder(const std::string& claimed_path);

// Upload progress in whole percent, 0 to 100, or -1 when no total was announced.
std::int32_t upload_percent(std::uint64_t received, std::uint64_t total);

}  // namespace kovra
