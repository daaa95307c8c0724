/*
 * Keeps an upload as a file in a folder private to this user, while the slot records its path,
 * byte counts, owner and the FileId taken when it was created. Chunks and cancels do their file
 * work inside slot.locked, so the ownership check and the change see the same content. Opening or
 * inspecting the file later compares its FileId with the recorded one. An install takes the upload
 * out of the slot, claims the file into a folder of its own, and releases that folder once the
 * file has left it.
 */
#include "slots/upload.h"

#include "slots/base64.h"
#include "slots/fd.h"
#include "slots/folders.h"
#include "slots/installer_name.h"
#include "slots/os_text.h"
#include "slots/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kovra {

namespace {

namespace fs = std::filesystem;

// The default argument is evaluated at each call, so os_error() must come before any other call
// that could change errno.
Error os_error(int error_number = errno) { return Error{os_error_text(error_number), error_number}; }

// Opens the slot folder, creating it private, and refuses anything but a real folder of ours.
Result<Fd> open_slot_folder(const fs::path& folder) {
  if (int failed = make_folders(folder, 0700)) return os_error(failed);
  auto dir = open_checked(AT_FDCWD, folder.native(), O_RDONLY | O_DIRECTORY, {.type = S_IFDIR},
                          "unsafe upload folder: " + lossy_utf8(folder.native()));
  if (!dir) return dir;
  struct stat st;
  if (::fstat(dir.value().get(), &st) != 0) return os_error();
  // Works on the open descriptor, so the folder that was checked is the one changed. Mode 0755 has
  // 055 in common with 077 and is cut to 0700; 0700 itself is left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.value().get(), 0700) != 0) return os_error();
  return dir;
}

std::string unsafe_file(const std::string& path) { return "unsafe upload file: " + lossy_utf8(path); }

}  // namespace

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
}

Result<std::string> begin_upload(DownloadSlot& slot, std::string_view filename,
                                 std::optional<std::uint64_t> total, UploadOwner owner) {
  auto name = check_installer_name(filename);
  if (!name) return Error{name.error()};

  fs::path folder = fs::path(temp_folder()) / slot.folder();
  auto dir = open_slot_folder(folder);
  if (!dir) return Error{dir.error()};
  std::string path = (folder / name.value()).native();
  // Whatever has the name goes first, so the file is ours and new: a planted file, or a hard or
  // symbolic link to another file, is never written through.
  if (::unlinkat(dir.value().get(), name.value().c_str(), 0) != 0 && errno != ENOENT) return os_error();
  // O_EXCL makes this fail if something takes the name again after the unlink, rather than opening
  // it.
  auto file = open_checked(dir.value().get(), name.value(), O_WRONLY | O_CREAT | O_EXCL, {}, unsafe_file(path));
  if (!file) return Error{file.error()};
  struct stat st;
  if (::fstat(file.value().get(), &st) != 0) return os_error();
  if (int failed = file.value().close()) return os_error(failed);

  // Reached only once the file exists and is closed, so an earlier failure leaves the slot's
  // content as it was. An unknown total is stored as 0, which upload_percent turns into -1.
  auto done = slot.locked([&](DownloadSlot::Content& content) {
    content = PendingDownload{path, total.value_or(0), 0, FileId::of(st), owner};
  });
  if (!done) return Error{std::string(kStatePoisoned)};
  return lossy_utf8(path);
}

Result<PendingDownload> append_chunk(DownloadSlot& slot, std::string_view data, UploadOwner who) {
  // Decoded before the lock is taken, so a malformed chunk touches neither the slot nor the file.
  auto bytes = decode_base64(data);
  if (!bytes) return Error{bytes.error()};

  // Two layers of result: the outer one tells whether the slot could be locked, the inner one
  // whether the chunk was appended.
  auto outcome = slot.locked([&](DownloadSlot::Content& content) -> Result<PendingDownload> {
    if (!content || !may_use(*content, who)) return Error{"no download in progress"};
    // The file is opened anew for each chunk, which repeats the identity check; O_APPEND puts the
    // bytes at the end without a stored offset.
    auto opened = open_upload(*content, O_WRONLY | O_APPEND);
    if (!opened) return Error{opened.error()};
    Fd file = std::move(opened.value());
    std::string_view rest = bytes.value();
    // A write may take only part of the data: if 6 of 10 bytes go, the next pass writes the other
    // 4. An interrupted write is retried.
    while (!rest.empty()) {
      ssize_t n = ::write(file.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Counts decoded bytes, not base64 text, and only after the whole chunk is written.
    content->received += bytes.value().size();
    // The bytes are counted: a failing close reports nothing the page could act on.
    file.close();
    return *content;
  });
  if (!outcome) return Error{std::string(kStatePoisoned)};
  return std::move(*outcome);
}

Result<Done> cancel_upload(DownloadSlot& slot, UploadOwner who) {
  auto done = slot.locked([who](DownloadSlot::Content& content) {
    // Nothing to cancel, or nothing this caller may use, still ends in success.
    if (!content || !may_use(*content, who)) return;
    ::unlink(content->path.c_str());
    content.reset();
  });
  if (!done) return Error{std::string(kStatePoisoned)};
  return Done{};
}

Result<bool> cancel_upload_of(DownloadSlot& slot, UploadOwner owner) {
  auto cancelled = slot.locked([owner](DownloadSlot::Content& content) {
    // Stricter than may_use: owner 7 may use an upload begun by 0, but does not cancel it here.
    if (owner == 0 || !content || content->begun_by != owner) return false;
    ::unlink(content->path.c_str());
    content.reset();
    return true;
  });
  if (!cancelled) return Error{std::string(kStatePoisoned)};
  return *cancelled;
}

Result<Fd> open_upload(const PendingDownload& upload, int flags) {
  auto file = open_checked(AT_FDCWD, upload.path, flags, {}, unsafe_file(upload.path));
  if (!file) return file;
  struct stat st;
  if (::fstat(file.value().get(), &st) != 0) return os_error();
  // Compared through the open descriptor, so the file that was checked is the very one returned.
  if (FileId::of(st) != upload.file)
    return Error{unsafe_file(upload.path) + " is not the file that was begun", kRefusedOther};
  return file;
}

Result<struct stat> inspect_upload(const PendingDownload& upload) {
  auto st = stat_checked(AT_FDCWD, upload.path, {}, unsafe_file(upload.path));
  if (st && FileId::of(st.value()) != upload.file)
    return Error{unsafe_file(upload.path) + " is not the file that was begun", kRefusedOther};
  return st;
}

Result<ClaimedUpload> claim_upload(const PendingDownload& upload) {
  fs::path from(upload.path);
  std::string name = from.filename().native();
  auto slot_dir = open_slot_folder(from.parent_path());
  if (!slot_dir) return Error{slot_dir.error()};
  std::string folder;
  for (int attempt = 0;; ++attempt) {
    folder = "install-" + fresh_name_tail();
    if (::mkdirat(slot_dir.value().get(), folder.c_str(), 0700) == 0) break;
    // Only a name already taken is worth another try; attempts 0 to 16 allow 17 names before
    // giving up.
    if (errno != EEXIST || attempt == 16) return os_error();
  }
  fs::path to = from.parent_path() / folder / name;
  auto claim_dir = open_checked(slot_dir.value().get(), folder, O_RDONLY | O_DIRECTORY, {.type = S_IFDIR},
                                "unsafe upload folder: " + lossy_utf8(to.parent_path().native()));
  if (!claim_dir) return Error{claim_dir.error()};
  if (::renameat(slot_dir.value().get(), name.c_str(), claim_dir.value().get(), name.c_str()) != 0) {
    // Saved first, because removing the new folder can overwrite errno.
    int failed = errno;
    ::unlinkat(slot_dir.value().get(), folder.c_str(), AT_REMOVEDIR);
    return os_error(failed);
  }
  // Only the path changes, so open_upload holds the moved file to the same recorded FileId.
  PendingDownload moved = upload;
  moved.path = to.native();
  auto file = open_upload(moved, O_RDONLY);
  if (!file) return Error{file.error(), file.error_code()};
  return ClaimedUpload{std::move(file.value()), moved.path};
}

void release_claim_folder(const std::string& claimed_path) {
  ::rmdir(fs::path(claimed_path).parent_path().c_str());
}

// Rounds to the nearest whole number: 2 of 3 gives 67, and 999 of 1000 already gives 100. More
// bytes than announced stay at 100.
std::int32_t upload_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<std::int32_t>(std::min(percent, 100.0));
}

}  // namespace kovra
