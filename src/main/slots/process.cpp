#include "slots/process.h"

#include "slots/os_text.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace kovra {

namespace {

// Attributes and file actions of one spawn, released on every path.
class SpawnSetup {
 public:
  explicit SpawnSetup(const ChildSetup& setup) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // The child starts with no blocked signals and SIGPIPE at its default, whatever the event
    // loop's threads have set.
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &pipe);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    put(0, setup.in, O_RDONLY);
    put(1, setup.out, O_WRONLY);
    put(2, setup.err, O_WRONLY);
    // A copy onto itself clears close-on-exec in the child only.
    if (setup.program_fd >= 0) posix_spawn_file_actions_adddup2(&actions_, setup.program_fd, setup.program_fd);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  void put(int target, const Stream& stream, int null_mode) {
    switch (stream.kind) {
      case Stream::Kind::inherit: break;
      case Stream::Kind::null: posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", null_mode, 0); break;
      case Stream::Kind::descriptor: posix_spawn_file_actions_adddup2(&actions_, stream.fd, target); break;
    }
  }

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

void* reap(void* pid) {
  wait_process(static_cast<pid_t>(reinterpret_cast<intptr_t>(pid)));
  return nullptr;
}

}  // namespace

Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ChildSetup& setup) {
  if (argv.empty()) return Error{os_error_text(EINVAL)};
  auto args = pointers(argv);
  std::vector<char*> env_pointers;
  char** envp = environ;
  if (setup.environment) {
    env_pointers = pointers(*setup.environment);
    envp = env_pointers.data();
  }
  SpawnSetup spawn(setup);
  pid_t pid;
  int rc;
  if (setup.program_fd >= 0) {
    std::string program = "/proc/self/fd/" + std::to_string(setup.program_fd);
    rc = posix_spawn(&pid, program.c_str(), spawn.actions(), spawn.attr(), args.data(), envp);
  } else {
    // posix_spawnp searches PATH only for names without a "/", and reports exec failures.
    rc = setup.search_path ? posix_spawnp(&pid, args[0], spawn.actions(), spawn.attr(), args.data(), envp)
                           : posix_spawn(&pid, args[0], spawn.actions(), spawn.attr(), args.data(), envp);
  }
  if (rc != 0) return Error{os_error_text(rc)};
  return pid;
}

ChildSetup output_setup(Output output) {
  ChildSetup setup;
  if (output == Output::discard) {
    // One open of the null device for both, as ">/dev/null 2>&1" does: the streams are put in
    // place in order, so standard error copies the child's new standard output.
    setup.out = Stream::null();
    setup.err = Stream::descriptor(1);
  }
  return setup;
}

Result<pid_t> start_process(const std::vector<std::string>& argv, Output output) {
  return spawn_child(argv, output_setup(output));
}

Result<int> wait_process(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return Error{os_error_text(errno)};
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<int> run_process(const std::vector<std::string>& argv, Output output) {
  auto pid = start_process(argv, output);
  if (!pid) return Error{pid.error()};
  return wait_process(pid.value());
}

Result<Done> start_detached(const std::vector<std::string>& argv, Output output) {
  return start_detached(argv, output_setup(output));
}

Result<Done> start_detached(const std::vector<std::string>& argv, const ChildSetup& setup) {
  auto pid = spawn_child(argv, setup);
  if (!pid) return Error{pid.error()};
  // A collector needs almost no stack.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(static_cast<intptr_t>(pid.value())));
  pthread_attr_destroy(&attr);
  // Without a collector the child still runs; it is only left unreaped.
  (void)rc;
  return Done{};
}

}  // namespace kovra
