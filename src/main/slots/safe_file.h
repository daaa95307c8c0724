// The one way the native services open a file or folder that a page, another user or another
// program could have placed: never through a symbolic link at the last component, never blocking
// on a FIFO or device, and only when what is there is of the expected type, belongs to us and, for
// a file, has no second name (a hard link) through which another file could be reached.
#pragma once

#include "slots/fd.h"
#include "slots/result.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace kovra {

// Error codes of a refusal (a failed system call answers its positive error number instead).
inline constexpr int kRefusedLink = -1;   // a symbolic link
inline constexpr int kRefusedType = -2;   // not the expected type
inline constexpr int kRefusedLinks = -3;  // a file with more than one name
inline constexpr int kRefusedOwner = -4;  // owned by another user
inline constexpr int kRefusedOther = -5;  // not the file that was expected (see FileId)

struct FileRule {
  mode_t type = S_IFREG;  // S_IFREG or S_IFDIR
  bool ours = true;       // owned by the effective user
  bool one_name = true;   // a regular file with exactly one link
};

// Opens `name` in the open folder `dir` (AT_FDCWD: a path) with `flags` (O_RDONLY, O_WRONLY,
// O_APPEND, O_CREAT | O_EXCL, O_DIRECTORY; close-on-exec is added) and checks it against `rule`.
// Refusals answer `shown` followed by the reason ("… is a symbolic link"); failed calls answer
// the system's text.
Result<Fd> open_checked(int dir, const std::string& name, int flags, const FileRule& rule,
                        std::string_view shown, mode_t create_mode = 0600);

// What open_checked would find at `name`, checked alike, without opening it.
Result<struct stat> stat_checked(int dir, const std::string& name, const FileRule& rule, std::string_view shown);

// Eight letters and digits, different at every call, to make a fresh name with. Only an exclusive
// create makes a name safe to use; this keeps such creates from colliding.
std::string fresh_name_tail();

// Which file a descriptor or path reached, to tell later whether it is still the same one.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  static FileId of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  bool operator==(const FileId&) const = default;
};

}  // namespace kovra
