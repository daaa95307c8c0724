// The device lock: the one exclusion between sign-in writers of all the user's Kovra programs
// and threads, held by creating "device.lock" in the sign-in directory exclusively. A lock file
// older than 20 s is taken to be left behind by a holder that died, and is taken over; a live
// holder keeps its file young, however long it holds.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace signin {

struct LockError {
  enum class Kind { Timeout, Io };
  Kind kind;
  std::string message;  // the operating system's text, or why the directory was refused, for Io
};

class DeviceLock {
 public:
  // Waits up to `timeout`, polling every 40 ms, for the lock of the directory `dir`.
  static std::variant<DeviceLock, LockError> acquire(const std::filesystem::path& dir,
                                                     std::chrono::nanoseconds timeout);

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  ~DeviceLock();

  // Removes the lock file, but only while it is still the one this holder created: a holder
  // that outlived its lock must not remove the file of the one that took it over.
  void release();

  const std::filesystem::path& path() const { return path_; }
  bool armed() const { return held_ != nullptr; }

 private:
  struct Held;
  DeviceLock(std::filesystem::path path, std::unique_ptr<Held> held);

  std::filesystem::path path_;
  std::unique_ptr<Held> held_;
};

// Whether a lock file last modified at `mtime` is stale at wall-clock `now`: more than 20 s old,
// and not in the future.
bool lock_is_stale(timespec mtime, timespec now);

// How often a holder renews its lock file's modification time.
inline constexpr std::chrono::seconds kLockRenewal{5};

}  // namespace signin
