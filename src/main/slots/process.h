// Child processes, started from an argument list (never through a shell) with the shell's own
// environment, working folder and standard input.
#pragma once

#include "slots/result.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kovra {

// Where the child's standard output and standard error go.
enum class Output { inherit, discard };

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

}  // namespace kovra
