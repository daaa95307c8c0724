#include "signin_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "log_line.h"
#include "os_error.h"
#include "utf8.h"

namespace signin {
namespace {

const char* env(const char* name) { return std::getenv(name); }

bool is_set(const char* value) { return value && *value; }

// A base folder must be absolute: a relative one would name another directory in every folder a
// program starts in, so that programs would share neither lock nor marker.
bool is_base(const char* value) { return value && value[0] == '/'; }

// The low 32 bits of 64-bit FNV-1a, which is what every sharing program computes.
std::uint32_t home_hash(std::string_view home) {
  std::uint32_t h = 0x84222325u;
  for (unsigned char b : home) h = (h ^ b) * 0x1B3u;
  return h;
}

// The path as one line of the log, whatever bytes it holds.
std::string printable(const std::filesystem::path& path) {
  std::string out;
  for (unsigned char c : path.native()) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

DirError refused(const std::filesystem::path& dir, std::string why) {
  static std::mutex mutex;
  static std::set<std::string> told;
  bool first;
  {
    std::lock_guard lock(mutex);
    first = told.insert(dir.native() + '\0' + why).second;
  }
  if (first) log_line("sign-in directory " + printable(dir) + " refused: " + why);
  return DirError{false, std::move(why)};
}

// Missing parents get 0777 before the umask, as every sharing program makes them. 0 or the errno.
int make_parents(const std::filesystem::path& dir) {
  std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return 0;
  if (::mkdir(parent.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  if (int e = make_parents(parent)) return e;
  return ::mkdir(parent.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

}  // namespace

std::filesystem::path signin_dir() {
  if (const char* own = env("KOVRA_SIGNIN_DIR"); is_set(own)) return own;
  std::filesystem::path base = "/tmp";
  if (const char* runtime = env("XDG_RUNTIME_DIR"); is_base(runtime)) {
    base = runtime;
  } else if (const char* tmp = env("TMPDIR"); is_base(tmp)) {
    base = tmp;
  }
  std::string_view home;
  if (const char* h = env("HOME"); h && is_utf8(h)) home = h;
  char name[32];
  std::snprintf(name, sizeof name, "kovra-signin-%08x", static_cast<unsigned>(home_hash(home)));
  return base / name;
}

std::variant<UniqueFd, DirError> open_signin_dir(const std::filesystem::path& dir, bool create) {
  if (dir.empty()) return refused(dir, "no path");
  if (create) {
    std::filesystem::path leaf = dir.has_filename() ? dir : dir.parent_path();
    if (int err = make_parents(leaf)) return refused(dir, "its parent cannot be made: " + os_error(err));
    // Made private at once: a looser mode would leave a moment for others to put files in it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refused(dir, os_error(errno));
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT && !create) return DirError{true, os_error(ENOENT)};
      return refused(dir, os_error(err));
    }
    if (S_ISLNK(st.st_mode)) return refused(dir, "it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refused(dir, "it is not a directory");
    return refused(dir, os_error(err));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return refused(dir, os_error(errno));
  if (st.st_uid != ::geteuid())
    return refused(dir, "it belongs to uid " + std::to_string(st.st_uid) + ", not to this user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    // Ours but loose, as an older program may have left it.
    if (::fchmod(fd.get(), 0700) != 0 || ::fstat(fd.get(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
      return refused(dir, "group or others may write to it");
  }
  return fd;
}

}  // namespace signin
