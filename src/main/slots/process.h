// Child processes, started from an argument list (never through a shell) in the shell's own
// working folder, and unless asked otherwise with its environment and standard streams.
#pragma once

#include "slots/result.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kovra {

// Where the child's standard output and standard error go.
enum class Output { inherit, discard };

// One standard stream of a child: the shell's own, the null device, or a copy of a descriptor.
// The streams are put in place in order (in, out, err), so a descriptor of 0 or 1 names the
// child's new stream; any other stays the caller's to close and should be close-on-exec.
struct Stream {
  enum class Kind { inherit, null, descriptor };
  static Stream inherit() { return {Kind::inherit, -1}; }
  static Stream null() { return {Kind::null, -1}; }
  static Stream descriptor(int fd) { return {Kind::descriptor, fd}; }
  Kind kind;
  int fd;
};

// How a child starts besides its arguments.
struct ChildSetup {
  Stream in = Stream::inherit(), out = Stream::inherit(), err = Stream::inherit();
  // "NAME=value" entries; the shell's own environment when null.
  const std::vector<std::string>* environment = nullptr;
  // Whether argv[0] is searched on PATH when it holds no "/".
  bool search_path = true;
  // When set, the program run is this open file, whatever its name leads to by now; argv[0] only
  // names it. (A script's interpreter then reads it through /proc/self/fd.)
  int program_fd = -1;
};

// Starts argv[0] as `setup` says, with no blocked signals and SIGPIPE at its default whatever the
// calling thread has set. Answers the process id or the system's error text. The caller must wait
// for the child.
Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ChildSetup& setup);

// Starts argv[0] (searched on PATH when it holds no "/"). Answers the process id or the system's
// error text. The caller must wait for the child.
Result<pid_t> start_process(const std::vector<std::string>& argv, Output output);

// Waits for a started child: its exit code, or -1 when a signal ended it.
Result<int> wait_process(pid_t pid);

// Starts and waits.
Result<int> run_process(const std::vector<std::string>& argv, Output output);

// Starts a child that nobody waits for; a small thread collects it when it ends so that it never
// lingers as a zombie.
Result<Done> start_detached(const std::vector<std::string>& argv, Output output);
Result<Done> start_detached(const std::vector<std::string>& argv, const ChildSetup& setup);

// The setup of start_process for `output`.
ChildSetup output_setup(Output output);

}  // namespace kovra
