#include "slots/upload.h"

#include "slots/base64.h"
#include "slots/fd.h"
#include "slots/folders.h"
#include "slots/installer_name.h"
#include "slots/os_text.h"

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

Error os_error(int error_number = errno) { return Error{os_error_text(error_number)}; }

// Opens the slot folder, creating it private, and refuses anything but a real folder of ours.
Result<int> open_slot_folder(const fs::path& folder) {
  if (int failed = make_folders(folder, 0700)) return os_error(failed);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int failed = errno;
    struct stat link;
    if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return Error{"unsafe upload folder: " + lossy_utf8(folder.native()) + " is a symbolic link"};
    return os_error(failed);
  }
  Fd dir(fd);
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return os_error();
  if (st.st_uid != ::geteuid())
    return Error{"unsafe upload folder: " + lossy_utf8(folder.native()) + " belongs to another user"};
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return os_error();
  return dir.release();
}

}  // namespace

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
}

Result<std::string> begin_upload(DownloadSlot& slot, std::string_view filename,
                                 std::optional<std::uint64_t> total) {
  auto name = check_installer_name(filename);
  if (!name) return Error{name.error()};

  fs::path folder = fs::path(temp_folder()) / slot.folder();
  auto dir_fd = open_slot_folder(folder);
  if (!dir_fd) return Error{dir_fd.error()};
  Fd dir(dir_fd.value());
  int fd = ::openat(dir.get(), name.value().c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_error();
  if (int failed = Fd(fd).close()) return os_error(failed);

  std::string path = (folder / name.value()).native();
  auto done = slot.locked([&](DownloadSlot::Content& content) {
    content = PendingDownload{path, total.value_or(0), 0};
  });
  if (!done) return Error{std::string(kStatePoisoned)};
  return lossy_utf8(path);
}

Result<PendingDownload> append_chunk(DownloadSlot& slot, std::string_view data) {
  auto bytes = decode_base64(data);
  if (!bytes) return Error{bytes.error()};

  auto outcome = slot.locked([&](DownloadSlot::Content& content) -> Result<PendingDownload> {
    if (!content) return Error{"no download in progress"};
    int fd = ::open(content->path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error();
    Fd file(fd);
    std::string_view rest = bytes.value();
    while (!rest.empty()) {
      ssize_t n = ::write(file.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    content->received += bytes.value().size();
    // The bytes are counted: a failing close reports nothing the page could act on.
    file.close();
    return *content;
  });
  if (!outcome) return Error{std::string(kStatePoisoned)};
  return std::move(*outcome);
}

Result<Done> cancel_upload(DownloadSlot& slot) {
  auto done = slot.locked([](DownloadSlot::Content& content) {
    if (content) ::unlink(content->path.c_str());
    content.reset();
  });
  if (!done) return Error{std::string(kStatePoisoned)};
  return Done{};
}

std::int32_t upload_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<std::int32_t>(std::min(percent, 100.0));
}

}  // namespace kovra
