// The engine's captured runs: both output streams drained together, so that an engine filling
// one pipe while the shell reads the other never stalls.
#include "remote/remote.h"

#include "slots/fd.h"
#include "slots/os_text.h"
#include "slots/process.h"

#include "white_space.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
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

  std::vector<std::string> env = engine_environment(engine);
  auto pid = spawn_child({engine.native(), std::string(flag)}, {.in = Stream::null(),
                                                                .out = Stream::descriptor(out.write.get()),
                                                                .err = Stream::descriptor(err.write.get()),
                                                                .environment = &env,
                                                                .search_path = false});
  out.write.close();
  err.write.close();
  if (!pid) return Error{pid.error()};

  std::string captured;
  auto read_error = drain(out.read, err.read, captured);
  // Closed pipes end an engine that is still writing; it is waited for either way.
  close_open(out.read);
  close_open(err.read);
  auto waited = wait_process(pid.value());
  if (!waited) return Error{waited.error()};
  if (read_error) return Error{os_error_text(*read_error)};

  std::string text = lossy_utf8(captured);
  return std::string(signin::trim_white_space(text));
}

}  // namespace kovra
