// The device lock: the one exclusion between sign-in writers of all the user's Kovra programs
// and threads, held by creating "device.lock" in the sign-in directory exclusively. A lock file
// older than 20 s is taken to be left behind by a holder that died, and is taken over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <variant>

namespace signin {

struct LockError {
  enum class Kind { Timeout, Io };
  Kind kind;
  std::string message;  // the operating system's text, for Io
};

class DeviceLock {
 public:
  // Waits up to `timeout`, polling every 40 ms, for the lock of the directory `dir`.
  static std::variant<DeviceLock, LockError> acquire(const std::filesystem::path& dir,
                                                     std::chrono::nanoseconds timeout);

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  ~DeviceLock() { release(); }

  // Removes the lock file, but only while it is still the one this holder created: a holder
  // that outlived its lock must not remove the file of the one that took it over.
  void release();

  const std::filesystem::path& path() const { return path_; }
  bool armed() const { return armed_; }

 private:
  // The file this holder created. A freed inode number is soon reused for the next file, so
  // the change time, set when the file was written, tells a newer holder's file apart.
  struct Identity {
    dev_t dev;
    ino_t ino;
    timespec ctime;
    bool matches(const struct stat& st) const;
  };

  DeviceLock(std::filesystem::path path, Identity id) : path_(std::move(path)), id_(id), armed_(true) {}

  std::filesystem::path path_;
  Identity id_{};
  bool armed_ = false;
};

// Whether a lock file last modified at `mtime` is stale at wall-clock `now`: more than 20 s old,
// and not in the future.
bool lock_is_stale(timespec mtime, timespec now);

}  // namespace signin
