#include "device_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "make_dirs.h"

namespace signin {
namespace {

using namespace std::chrono_literals;

std::string os_error(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

LockError io_error(int err) { return {LockError::Kind::Io, os_error(err)}; }

__int128 nanoseconds(timespec t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

bool lock_is_stale(timespec mtime, timespec now) {
  __int128 age = nanoseconds(now) - nanoseconds(mtime);
  return age > static_cast<__int128>(20'000'000'000);
}

std::variant<DeviceLock, LockError> DeviceLock::acquire(const std::filesystem::path& dir,
                                                        std::chrono::nanoseconds timeout) {
  if (int err = make_dirs(dir)) return io_error(err);
  (void)::chmod(dir.c_str(), 0700);
  const std::filesystem::path path = dir / "device.lock";
  const auto start = std::chrono::steady_clock::now();

  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      struct stat st{};
      if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return io_error(err);
      }
      ::close(fd);
      return DeviceLock(path, Identity{st.st_dev, st.st_ino, st.st_ctim});
    }
    if (errno != EEXIST) return io_error(errno);

    struct stat st{};
    timespec now{};
    if (::lstat(path.c_str(), &st) == 0 && ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
        lock_is_stale(st.st_mtim, now)) {
      // Retry at once, unless the stale file cannot be removed: then wait like for a fresh one,
      // rather than spin for ever.
      if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) return LockError{LockError::Kind::Timeout, {}};
    std::this_thread::sleep_for(40ms);
  }
}

bool DeviceLock::Identity::matches(const struct stat& st) const {
  return st.st_dev == dev && st.st_ino == ino && st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), id_(other.id_), armed_(other.armed_) {
  other.armed_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    id_ = other.id_;
    armed_ = other.armed_;
    other.armed_ = false;
  }
  return *this;
}

void DeviceLock::release() {
  if (!armed_) return;
  armed_ = false;
  struct stat st{};
  if (::lstat(path_.c_str(), &st) == 0 && id_.matches(st)) (void)::unlink(path_.c_str());
}

}  // namespace signin
