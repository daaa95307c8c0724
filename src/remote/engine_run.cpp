// The engine's captured runs: both output streams drained together, so that an engine filling
// one pipe while the shell reads the other never stalls.
#include "remote/remote.h"

#include "slots/fd.h"
#include "slots/os_text.h"

#include "white_space.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kovra {

namespace {

// Both ends of a close-on-exec pipe, so that a child started meanwhile by another thread holds no
// write end open.
struct Pipe {
  explicit Pipe(const int (&fds)[2]) : read(fds[0]), write(fds[1]) {}
  Fd read, write;
};

void close_open(Fd& fd) {
  if (fd.get() >= 0) fd.close();
}

// The shell's environment with APPDIR replaced.
std::vector<std::string> engine_environment(const std::filesystem::path& engine) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "APPDIR=", 7) != 0) env.emplace_back(*e);
  env.push_back("APPDIR=" + engine.parent_path().native());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The spawn's attributes and file actions, released on every path.
struct Spawn {
  Spawn() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // No blocked signals and SIGPIPE at its default, whatever the run time's threads have set.
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

// Reads both pipes to their end; standard error is read only to be dropped. Answers the errno of
// a failed read, after which both pipes are closed.
std::optional<int> drain(Fd& out, Fd& err, std::string& captured) {
  char buffer[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      Fd& fd = i == 0 ? out : err;
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (n == 0) fd.close();
      else if (i == 0) captured.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> run_rd_engine(const std::filesystem::path& engine, std::string_view flag) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
  Pipe out(fds);
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
  Pipe err(fds);

  Spawn spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, err.write.get(), 2);

  std::vector<std::string> argv = {engine.native(), std::string(flag)};
  std::vector<std::string> env = engine_environment(engine);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid;
  int rc = ::posix_spawn(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), envp.data());
  out.write.close();
  err.write.close();
  if (rc != 0) return Error{os_error_text(rc)};

  std::string captured;
  auto read_error = drain(out.read, err.read, captured);
  // Closed pipes end an engine that is still writing; it is waited for either way.
  close_open(out.read);
  close_open(err.read);
  int status;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return Error{os_error_text(errno)};
  if (read_error) return Error{os_error_text(*read_error)};

  std::string text = lossy_utf8(captured);
  return std::string(signin::trim_white_space(text));
}

}  // namespace kovra
