#include "device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "os_error.h"
#include "signin_dir.h"
#include "unique_fd.h"

namespace signin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockFile = "device.lock";

LockError io_error(std::string message) { return {LockError::Kind::Io, std::move(message)}; }

__int128 nanoseconds(timespec t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_time(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool stale_now(const struct stat& st) {
  timespec now{};
  return ::clock_gettime(CLOCK_REALTIME, &now) == 0 && lock_is_stale(st.st_mtim, now);
}

// Between the programs of this build, whoever removes a lock file (a takeover or a release)
// holds an advisory lock on the directory meanwhile, so that the file it checked is the file it
// removes. Other programs see nothing of it. Waits a little at most: a holder keeps it only for
// a check and an unlink.
class Removal {
 public:
  Removal(int dir, std::chrono::milliseconds patience) : dir_(dir) {
    auto until = Clock::now() + patience;
    while (!(held_ = ::flock(dir_, LOCK_EX | LOCK_NB) == 0) && (errno == EWOULDBLOCK || errno == EINTR) &&
           Clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }
  ~Removal() {
    if (held_) ::flock(dir_, LOCK_UN);
  }
  bool held() const { return held_; }

 private:
  int dir_;
  bool held_ = false;
};

// Removes the stale file `seen` when it is still the one there. True when the way is free.
bool take_over(int dir, const struct stat& seen) {
  Removal removal(dir, 0ms);
  if (!removal.held()) return false;
  struct stat now{};
  if (::fstatat(dir, kLockFile, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!same_file(now, seen) || !same_time(now.st_mtim, seen.st_mtim) || !stale_now(now)) return false;
  return ::unlinkat(dir, kLockFile, 0) == 0 || errno == ENOENT;
}

}  // namespace

struct DeviceLock::Held {
  UniqueFd dir;
  UniqueFd file;  // kept open, so that its inode number cannot pass to a newer holder's file
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread renewer;

  // Keeps the file young while it is held, so that no other program judges it stale.
  void renew() {
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, kLockRenewal, [&] { return stopping; })) (void)::futimens(file.get(), nullptr);
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (renewer.joinable()) renewer.join();
  }
};

bool lock_is_stale(timespec mtime, timespec now) {
  __int128 age = nanoseconds(now) - nanoseconds(mtime);
  return age > static_cast<__int128>(20'000'000'000);
}

std::variant<DeviceLock, LockError> DeviceLock::acquire(const std::filesystem::path& dir,
                                                        std::chrono::nanoseconds timeout) {
  auto opened = open_signin_dir(dir, true);
  if (auto* e = std::get_if<DirError>(&opened)) return io_error(e->message);
  auto held = std::make_unique<Held>();
  held->dir = std::move(std::get<UniqueFd>(opened));
  (void)::fchmod(held->dir.get(), 0700);
  const int d = held->dir.get();
  const auto start = Clock::now();

  for (;;) {
    held->file = UniqueFd(::openat(d, kLockFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (held->file) {
      std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(held->file.get(), pid.data(), pid.size());
      try {
        held->renewer = std::thread([h = held.get()] { h->renew(); });
      } catch (const std::system_error& e) {
        (void)::unlinkat(d, kLockFile, 0);
        return io_error(e.what());
      }
      return DeviceLock(dir / kLockFile, std::move(held));
    }
    if (errno != EEXIST) return io_error(os_error(errno));

    struct stat st{};
    if (::fstatat(d, kLockFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && stale_now(st) && take_over(d, st)) continue;
    if (Clock::now() - start >= timeout) return LockError{LockError::Kind::Timeout, {}};
    std::this_thread::sleep_for(40ms);
  }
}

DeviceLock::DeviceLock(std::filesystem::path path, std::unique_ptr<Held> held)
    : path_(std::move(path)), held_(std::move(held)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept = default;

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = std::move(other.held_);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!held_) return;
  std::unique_ptr<Held> held = std::move(held_);
  held->stop();
  // Should another program of this build sit on the removal lock, remove the file all the same
  // rather than leave the lock taken for 20 s.
  Removal removal(held->dir.get(), 1000ms);
  struct stat mine{}, there{};
  if (::fstat(held->file.get(), &mine) == 0 &&
      ::fstatat(held->dir.get(), kLockFile, &there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(mine, there))
    (void)::unlinkat(held->dir.get(), kLockFile, 0);
}

}  // namespace signin
