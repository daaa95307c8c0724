/*
 * Opens or looks at what stands under a name and hands it on only if it meets a rule. Both entry
 * points share check(): stat_checked feeds it the entry at the name, open_checked the descriptor
 * it already holds, so swapping the name afterwards cannot change what was judged. Failed system
 * calls keep their positive errno, while refusals carry negative codes.
 */
#include "slots/safe_file.h"

#include "slots/os_text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace kovra {

namespace {

Error refused(std::string_view shown, std::string_view why, int code) {
  return Error{std::string(shown) + " " + std::string(why), code};
}

std::optional<Error> check(const struct stat& st, const FileRule& rule, std::string_view shown) {
  if ((st.st_mode & S_IFMT) != rule.type)
    return refused(shown, rule.type == S_IFDIR ? "is not a folder" : "is not a regular file", kRefusedType);
  if (rule.ours && st.st_uid != ::geteuid()) return refused(shown, "belongs to another user", kRefusedOwner);
  // Folders are exempt because subfolders commonly raise their link count above one.
  if (rule.one_name && rule.type == S_IFREG && st.st_nlink != 1)
    return refused(shown, "has another name (a hard link)", kRefusedLinks);
  return std::nullopt;
}

}  // namespace

std::string fresh_name_tail() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits;
  // Should the system give no random bytes, the counter still makes two calls within one clock
  // tick differ.
  if (::getentropy(&bits, sizeof bits) != 0)
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string tail;
  // Takes base-36 digits from the low end; sizeof counts the closing zero byte, hence 37 - 1.
  for (int i = 0; i < 8; ++i, bits /= sizeof kAlphabet - 1) tail += kAlphabet[bits % (sizeof kAlphabet - 1)];
  return tail;
}

Result<struct stat> stat_checked(int dir, const std::string& name, const FileRule& rule, std::string_view shown) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error{os_error_text(errno), errno};
  if (S_ISLNK(st.st_mode)) return refused(shown, "is a symbolic link", kRefusedLink);
  if (auto refusal = check(st, rule, shown)) return *refusal;
  return st;
}

Result<Fd> open_checked(int dir, const std::string& name, int flags, const FileRule& rule,
                        std::string_view shown, mode_t create_mode) {
  // O_NONBLOCK keeps a FIFO or device planted under the name from stalling the open; it changes
  // nothing for the regular files and folders that pass the checks below.
  Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, create_mode));
  if (fd.get() < 0) {
    // Saved first, since the fstatat below may overwrite errno.
    int failed = errno;
    struct stat link;
    // O_NOFOLLOW on a link fails with ELOOP, with O_DIRECTORY it can be ENOTDIR, and an exclusive
    // create gives EEXIST. The last two also have other causes, so the entry itself is looked at.
    if ((failed == ELOOP || failed == ENOTDIR || failed == EEXIST) &&
        ::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
      return refused(shown, "is a symbolic link", kRefusedLink);
    return Error{os_error_text(failed), failed};
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error{os_error_text(errno), errno};
  if (auto refusal = check(st, rule, shown)) return *refusal;
  if (flags & O_NONBLOCK) return fd;
  int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

}  // namespace kovra
