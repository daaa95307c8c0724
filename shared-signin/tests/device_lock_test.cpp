/*
 * Tests the lock file that DeviceLock::acquire makes in a directory. The single-holder tests plant
 * or backdate that file by hand, then look at the outcome, the time taken and the text in the
 * file, which tells who wrote it. The exclusion tests record when each hold began and ended,
 * gather the records from threads or child processes, and require that no two overlap. Children
 * hand their records back through files, because memory is not shared after a fork.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_lock.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using signin::DeviceLock;
using signin::LockError;
using signin::testing::TempDir;
using Clock = std::chrono::steady_clock;

timespec ts(std::int64_t sec, long nsec) { return timespec{static_cast<time_t>(sec), nsec}; }

TEST(DeviceLock, StaleOnlyWhenMoreThanTwentySecondsOld) {
  // The half second lets cases lie on either side of it, so whole seconds alone cannot decide:
  // second 1'700'000'000 with 499'999'999 ns is stale, with 500'000'000 ns it is not.
  const timespec now = ts(1'700'000'020, 500'000'000);
  struct Case {
    timespec mtime;
    bool stale;
  } cases[] = {
      {ts(1'700'000'000, 500'000'000), false},  // exactly 20 s
      {ts(1'700'000'000, 499'999'999), true},   // 20 s and 1 ns
      {ts(1'700'000'000, 499'000'000), true},   // 20.001 s
      {ts(1'700'000'000, 500'000'001), false},  // 19.999999999 s
      {now, false},
      {ts(1'700'000'020, 500'000'001), false},  // in the future
      {ts(1'800'000'000, 0), false},
      {ts(0, 0), true},
      {ts(-5'000'000'000'000, 0), true},
  };
  // The oldest case, -5'000'000'000'000 s, is 5e21 ns and does not fit in 64 bits, so an age
  // computed in plain 64-bit nanoseconds would overflow.
  for (const auto& c : cases)
    EXPECT_EQ(signin::lock_is_stale(c.mtime, now), c.stale) << c.mtime.tv_sec << "." << c.mtime.tv_nsec;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A lock file of another holder, last modified `age` ago (negative: in the future).
void plant_lock(const std::filesystem::path& dir, std::chrono::nanoseconds age) {
  // Tests read this text back: 4242 means the planted file is still there, the own pid means that
  // acquire replaced it.
  std::ofstream(dir / "device.lock") << "4242\n";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds since the epoch are about 1.7e18 and fit in 64 bits, whose limit is about 9.2e18.
  // A negative age is added, which puts the time in the future.
  std::int64_t t = now.tv_sec * 1'000'000'000LL + now.tv_nsec - age.count();
  timespec times[2] = {ts(t / 1'000'000'000, t % 1'000'000'000), ts(t / 1'000'000'000, t % 1'000'000'000)};
  // A failed ASSERT leaves only this helper, so the calling test still goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "device.lock").c_str(), times, 0), 0);
}

TEST(DeviceLock, HoldsTheFileUntilReleased) {
  TempDir root;
  // Neither "a" nor the directory below it exists yet, so acquire has to make both.
  auto dir = root.path() / "a" / "kovra-signin-x";
  {
    auto got = DeviceLock::acquire(dir, 3s);
    ASSERT_TRUE(std::holds_alternative<DeviceLock>(got));
    auto& lock = std::get<DeviceLock>(got);
    EXPECT_TRUE(lock.armed());
    EXPECT_EQ(lock.path(), dir / "device.lock");
    EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Moving hands over the duty to remove the file. The source is disarmed, so the file goes when
    // `moved` is destroyed at the end of the block, and not when `got` is.
    DeviceLock moved = std::move(lock);
    EXPECT_FALSE(lock.armed());
    EXPECT_TRUE(moved.armed());
    lock.release();  // disarmed: does nothing
    EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(DeviceLock, AHeldLockTimesOutAfterTheWait) {
  TempDir dir;
  auto first = DeviceLock::acquire(dir.path(), 3s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(first));
  auto start = Clock::now();
  auto second = DeviceLock::acquire(dir.path(), 3s);  // not re-entrant, even on one thread
  auto waited = Clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<LockError>(second));
  EXPECT_EQ(std::get<LockError>(second).kind, LockError::Kind::Timeout);
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 3s + 500ms);
  // An attempt that times out must not take the holder's file away with it.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "device.lock"));
}

TEST(DeviceLock, AStaleLockIsTakenOverAtOnce) {
  TempDir dir;
  // One millisecond over the 20 s limit, so the takeover is due at the first look and needs none
  // of the 3 s.
  plant_lock(dir.path(), 20001ms);
  auto start = Clock::now();
  auto got = DeviceLock::acquire(dir.path(), 3s);
  EXPECT_LT(Clock::now() - start, 500ms);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(got));
  EXPECT_EQ(read_file(dir.path() / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, AFreshLockIsWaitedFor) {
  TempDir dir;
  plant_lock(dir.path(), 19500ms);
  // At the end of this wait the file is about 19.7 s old, still under 20 s. A wait of more than
  // half a second would let it go stale and be taken over.
  auto got = DeviceLock::acquire(dir.path(), 200ms);
  ASSERT_TRUE(std::holds_alternative<LockError>(got));
  EXPECT_EQ(std::get<LockError>(got).kind, LockError::Kind::Timeout);
  EXPECT_EQ(read_file(dir.path() / "device.lock"), "4242\n");
}

TEST(DeviceLock, AFutureModificationTimeIsNeverStale) {
  TempDir dir;
  // If the age were compared without its sign, this file would look 24 h old and be taken over.
  plant_lock(dir.path(), -std::chrono::nanoseconds(24h));
  auto start = Clock::now();
  auto got = DeviceLock::acquire(dir.path(), 3s);
  auto waited = Clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<LockError>(got));
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 3s + 500ms);
  EXPECT_EQ(read_file(dir.path() / "device.lock"), "4242\n");
}

TEST(DeviceLock, AHolderThatLostItsLockLeavesTheNewHoldersFile) {
  TempDir dir;
  auto old_holder = DeviceLock::acquire(dir.path(), 3s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(old_holder));
  // The file already exists, so this rewrites and backdates it in place. The next two lines play
  // the takeover: the old file goes and another one stands at the same path.
  plant_lock(dir.path(), 25s);  // the old holder's file has aged past 20 s
  std::filesystem::remove(dir.path() / "device.lock");
  // This file is stale too, so that new_holder gets the lock by taking it over.
  plant_lock(dir.path(), 25s);
  auto new_holder = DeviceLock::acquire(dir.path(), 3s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(new_holder));

  // release must notice that the file at the path is no longer its own; deleting it would let a
  // third holder in beside the new one.
  std::get<DeviceLock>(old_holder).release();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "device.lock"));
  std::get<DeviceLock>(new_holder).release();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "device.lock"));
}

TEST(DeviceLock, AReplacedFileIsLeftEvenWithTheSameInodeNumber) {
  TempDir dir;
  auto holder = DeviceLock::acquire(dir.path(), 3s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(holder));
  // Removed and made anew, as a takeover does; the freed inode number is often reused.
  std::this_thread::sleep_for(20ms);
  // The pause puts 20 ms between the two files, so that their times can differ even where the
  // inode number does not.
  std::filesystem::remove(dir.path() / "device.lock");
  std::ofstream(dir.path() / "device.lock") << "4242\n";
  std::get<DeviceLock>(holder).release();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "device.lock"));
}

TEST(DeviceLock, ADirectoryThatCannotBeMadeIsAnIoError) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // A path that goes through a regular file fails with ENOTDIR, which is error 20 on Linux.
  auto got = DeviceLock::acquire(dir.path() / "file" / "sub", 3s);
  ASSERT_TRUE(std::holds_alternative<LockError>(got));
  EXPECT_EQ(std::get<LockError>(got).kind, LockError::Kind::Io);
  EXPECT_EQ(std::get<LockError>(got).message, "Not a directory (os error 20)");
}

TEST(DeviceLock, AnotherUsersDirectoryIsRefusedAtOnce) {
  TempDir root;
  auto dir = root.path() / "kovra-signin-x";
  std::filesystem::create_directory(dir);
  if (::chown(dir.c_str(), 1001, 1001) != 0 || ::chmod(dir.c_str(), 0777) != 0)
    GTEST_SKIP() << "another user's directory needs root";
  // This lock file would make acquire wait the full 3 s. An answer within 500 ms shows that the
  // owner is checked before the lock file is waited for.
  plant_lock(dir, -std::chrono::nanoseconds(24h));
  ::testing::internal::CaptureStderr();
  auto start = Clock::now();
  auto got = DeviceLock::acquire(dir, 3s);
  EXPECT_LT(Clock::now() - start, 500ms);
  // The capture ends before the first ASSERT, since an early return would leave it running into
  // later tests.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<LockError>(got));
  EXPECT_EQ(std::get<LockError>(got).kind, LockError::Kind::Io);
  EXPECT_EQ(std::get<LockError>(got).message, "it belongs to uid 1001, not to this user");
  EXPECT_EQ(log, "[kovra-signin] sign-in directory " + dir.string() + " refused: it belongs to uid 1001, not to this user\n");
  EXPECT_EQ(read_file(dir / "device.lock"), "4242\n");
  // The refusal must leave the directory as it was: 0777 is not tightened, unlike in a directory
  // of the user's own.
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST(DeviceLock, AHolderKeepsItsFileYoung) {
  TempDir dir;
  auto got = DeviceLock::acquire(dir.path(), 3s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(got));
  // As if it had been held for 19 s: within one renewal it is young again.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec old[2] = {ts(now.tv_sec - 19, now.tv_nsec), ts(now.tv_sec - 19, now.tv_nsec)};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "device.lock").c_str(), old, 0), 0);
  // Nothing here touches the lock during the sleep, so the renewal has to happen in the
  // background. The extra 500 ms is slack for scheduling.
  std::this_thread::sleep_for(signin::kLockRenewal + 500ms);
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "device.lock").c_str(), &st), 0);
  // The file was set 19 s before `now`, so a time at or after that second can only come from a
  // renewal.
  EXPECT_GE(st.st_mtim.tv_sec, now.tv_sec);
  std::get<DeviceLock>(got).release();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "device.lock"));
}

// This clock is shared by all processes of the machine and is not moved when the wall clock is
// set, so readings from different children can be compared.
std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Passed between processes as raw bytes, so it must stay trivially copyable: no pointers, strings
// or containers.
struct Interval {
  std::int64_t enter, exit;
};

// Holds for `length`, recording when the hold began and ended.
template <class Duration>
Interval timed_hold(Duration length) {
  Interval i{monotonic_ns(), 0};
  std::this_thread::sleep_for(length);
  // Read while the caller still holds the lock, so a recorded interval lies inside the real hold
  // and an overlap on record is a real one.
  i.exit = monotonic_ns();
  return i;
}

// Starts `n` child processes; child p runs body(p) and exits with what it returns.
template <class Body>
std::vector<pid_t> fork_children(int n, Body body) {
  std::vector<pid_t> children;
  for (int p = 0; p < n; ++p) {
    pid_t pid = ::fork();
    // A failed fork stops the loop, but the children already started are still returned, so that
    // they can be waited for.
    if (pid < 0) break;
    // A child that returned from here would carry on with the parent's test. _exit also skips the
    // exit handlers and buffered output copied from the parent.
    if (pid == 0) ::_exit(body(p));
    children.push_back(pid);
  }
  EXPECT_EQ(children.size(), static_cast<size_t>(n)) << "fork failed";
  return children;
}

void expect_no_overlap(std::vector<Interval> all, size_t expected) {
  ASSERT_EQ(all.size(), expected);
  std::sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) { return a.enter < b.enter; });
  // Once sorted by start, neighbours are enough: if each hold starts after the one before it
  // ended, no pair overlaps. Holds 10-20 and 25-30 pass; 10-20 and 15-30 fail, as 15 is not above
  // 20.
  for (size_t i = 1; i < all.size(); ++i)
    ASSERT_GT(all[i].enter, all[i - 1].exit) << "two holders at once, holds " << i - 1 << " and " << i;
}

// A child process leaves its holds in a file of its own for the parent to collect.
bool write_holds(const std::filesystem::path& dir, int p, const std::vector<Interval>& held) {
  int fd = ::open((dir / ("holds-" + std::to_string(p))).c_str(), O_WRONLY | O_CREAT, 0600);
  auto size = static_cast<ssize_t>(held.size() * sizeof(Interval));
  return fd >= 0 && ::write(fd, held.data(), size) == size;
}

// Waits for every child to end well, then gathers the holds they wrote.
std::vector<Interval> collect_holds(const std::filesystem::path& dir, const std::vector<pid_t>& children) {
  // A child's file is complete only once the child has ended, so all are waited for before any
  // file is read. The status printed is the raw one: exit code 2 shows as 512.
  for (pid_t pid : children) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::vector<Interval> all;
  for (size_t p = 0; p < children.size(); ++p) {
    std::string bytes = read_file(dir / ("holds-" + std::to_string(p)));
    auto* first = reinterpret_cast<const Interval*>(bytes.data());
    // The files hold whole records, because write_holds reports a short write as a failure, so the
    // division leaves no remainder.
    all.insert(all.end(), first, first + bytes.size() / sizeof(Interval));
  }
  return all;
}

// Each process records when it entered and left every hold; no two holds may overlap.
TEST(DeviceLock, ExcludesAcrossProcesses) {
  constexpr int kProcesses = 60, kRounds = 15;
  TempDir dir;
  auto children = fork_children(kProcesses, [&](int p) {
    std::vector<Interval> held;
    for (int r = 0; r < kRounds; ++r) {
      auto got = DeviceLock::acquire(dir.path(), 60s);
      // The exit code tells the cause: 2 when the lock was not had within 60 s, 3 when the holds
      // could not be written.
      if (!std::holds_alternative<DeviceLock>(got)) return 2;
      held.push_back(timed_hold(100us));
    }
    return write_holds(dir.path(), p, held) ? 0 : 3;
  });
  // The count matters as well: 60 processes with 15 rounds must give 900 holds, so a lost round
  // fails even without an overlap.
  expect_no_overlap(collect_holds(dir.path(), children), kProcesses * kRounds);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "device.lock"));
}

TEST(DeviceLock, ExcludesAcrossThreads) {
  constexpr int kThreads = 16, kRounds = 20;
  TempDir dir;
  // Sized before the threads start, and each thread appends only to its own element, so the
  // records need no mutex that could hide a fault of the lock under test.
  std::vector<std::vector<Interval>> held(kThreads);
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        auto got = DeviceLock::acquire(dir.path(), 60s);
        if (!std::holds_alternative<DeviceLock>(got)) {
          ++failures;
          continue;
        }
        held[t].push_back(timed_hold(100us));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  std::vector<Interval> all;
  for (auto& h : held) all.insert(all.end(), h.begin(), h.end());
  expect_no_overlap(std::move(all), kThreads * kRounds);
}

}  // namespace

namespace {

// A takeover removes the stale file only while it holds the directory's removal lock, which
// another process of this build holds while it checks and removes a file of its own.
TEST(DeviceLock, ATakeoverWaitsForTheRemovalLock) {
  TempDir dir;
  plant_lock(dir.path(), 25s);
  // An flock belongs to the open file description, so this separate open conflicts with the one
  // acquire makes, even within one process.
  int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  auto got = DeviceLock::acquire(dir.path(), 200ms);
  ASSERT_TRUE(std::holds_alternative<LockError>(got));
  EXPECT_EQ(std::get<LockError>(got).kind, LockError::Kind::Timeout);
  EXPECT_EQ(read_file(dir.path() / "device.lock"), "4242\n");
  ::close(other);
  // Closing `other` dropped its flock, and the planted file is still stale, so the same call now
  // succeeds.
  got = DeviceLock::acquire(dir.path(), 200ms);
  EXPECT_TRUE(std::holds_alternative<DeviceLock>(got));
}

// Eight processes that all find the same stale lock file try to take it over at the same moment;
// at most one may hold the lock at a time, round after round.
TEST(DeviceLock, TakingOverAStaleLockIsExclusive) {
  constexpr int kProcesses = 8, kRounds = 300;
  TempDir dir;
  // `go` carries eight bytes a round, each letting one attempt through; `done` carries one byte
  // back for each finished attempt. The parent plants the next stale file only after eight
  // reports, so rounds do not mix.
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  auto children = fork_children(kProcesses, [&](int p) {
    std::vector<Interval> held;
    for (int r = 0; r < kRounds; ++r) {
      char c;
      if (::read(go[0], &c, 1) != 1) return 2;
      // One attempt each: whoever does not win the takeover gives up at once.
      auto got = DeviceLock::acquire(dir.path(), 0ns);
      // Holding for 5 ms keeps the winner inside while the others try, so that a wrongful second
      // takeover shows as an overlap.
      if (std::holds_alternative<DeviceLock>(got)) held.push_back(timed_hold(5ms));
      got = LockError{};  // released before the round is reported done
      if (::write(done[1], "d", 1) != 1) return 3;
    }
    return write_holds(dir.path(), p, held) ? 0 : 4;
  });
  ASSERT_EQ(children.size(), static_cast<size_t>(kProcesses));
  for (int r = 0; r < kRounds; ++r) {
    plant_lock(dir.path(), 25s);
    ASSERT_EQ(::write(go[1], std::string(kProcesses, 'g').data(), kProcesses), kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
      char c;
      ASSERT_EQ(::read(done[0], &c, 1), 1);
    }
    // All attempts of the round are over and released, so neither the stale file nor a winner's
    // may remain.
    ASSERT_FALSE(std::filesystem::exists(dir.path() / "device.lock")) << "round " << r;
  }
  std::vector<Interval> all = collect_holds(dir.path(), children);
  // Every round was won by someone, and by one at a time.
  size_t holds = all.size();
  // A round may have more than one hold: a late attempt can find the file already released and
  // make a new one. Hence a lower limit of 300 and no exact count.
  ASSERT_GE(holds, static_cast<size_t>(kRounds));
  expect_no_overlap(std::move(all), holds);
}

}  // namespace
