/*
 * Runs real child processes through the three ways of starting them: waiting for the exit code,
 * spawning with a set-up and waiting separately, and detaching. Scripts on a changed PATH record
 * their arguments, so the tests compare what the child received with what was passed. PATH belongs
 * to the whole process and returns to its old value when the StandIns object goes.
 */
#include "slots/process.h"

#include "stand_ins.h"

#include "slots/fd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kovra::Output;

TEST(Process, ArgumentsPassUnchangedAndCodesComeBack) {
  kovra::testing::StandIns stand_ins;
  stand_ins.add("tool", 3);
  auto code = kovra::run_process({"tool", "-- x", "$(id)", "", "\"q\""}, Output::discard);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 3);
  auto calls = stand_ins.calls("tool");
  ASSERT_EQ(calls.size(), 1u);
  // The program's own name is not recorded. Nothing expanded "$(id)", and the empty argument
  // survived as one of its own.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-- x", "$(id)", "", "\"q\""}));

  // The script kills its own shell, so there is no exit code to hand back and the answer is -1.
  stand_ins.add("killed", 0, "kill -9 $$");
  EXPECT_EQ(kovra::run_process({"killed"}, Output::discard).value(), -1);
}

TEST(Process, StartFailuresAnswerTheSystemText) {
  kovra::testing::StandIns stand_ins(false);
  EXPECT_EQ(kovra::run_process({"no-such-program"}, Output::inherit).error(),
            "No such file or directory (os error 2)");
  auto plain = stand_ins.folder / "plain";
  // A file written this way has no execute permission, hence error 13.
  std::ofstream(plain) << "not a program";
  EXPECT_EQ(kovra::run_process({plain.native()}, Output::inherit).error(),
            "Permission denied (os error 13)");
}

// A program started from an open file is that file, whatever its name holds by the time it runs.
TEST(Process, ProgramFromAnOpenFileIgnoresItsName) {
  kovra::testing::StandIns stand_ins;
  auto program = stand_ins.folder / "installer";
  auto log = stand_ins.folder / "ran";
  auto script = [&](const std::string& who) {
    return "#!/bin/sh\necho " + who + " \"$#\" >> '" + log.native() + "'\n";
  };
  std::ofstream(program) << script("checked");
  ::chmod(program.c_str(), 0755);
  kovra::Fd file(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  // Renaming keeps the open file intact, so the descriptor still leads to the "checked" script
  // while the old name gets the "swapped" one.
  std::filesystem::rename(program, stand_ins.folder / "installer.old");
  std::ofstream(program) << script("swapped");
  ::chmod(program.c_str(), 0755);

  kovra::ChildSetup setup;
  setup.program_fd = file.get();
  auto pid = kovra::spawn_child({program.native(), "/S"}, setup);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(kovra::wait_process(pid.value()).value(), 0);
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The count is 1 because "$#" leaves out the program name and sees only "/S".
  EXPECT_EQ(all, "checked 1\n");
  // The descriptor stays close-on-exec in the shell itself.
  EXPECT_EQ(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

bool has_zombie_child() {
  DIR* dir = ::opendir("/proc");
  bool zombie = false;
  std::string self = std::to_string(::getpid());
  while (auto* e = ::readdir(dir)) {
    std::ifstream s(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(s, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or ")", so parsing starts
    // after the last one. Skipping two characters passes ") " and lands on the state letter.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") zombie = true;
  }
  ::closedir(dir);
  return zombie;
}

TEST(Process, DetachedChildrenAreCollected) {
  kovra::testing::StandIns stand_ins;
  stand_ins.add("quick");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(kovra::start_detached({"quick"}, Output::discard));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (stand_ins.calls("quick").size() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stand_ins.calls("quick").size(), 5u);
  // A script records its call before it exits, so five records do not yet mean five collected
  // children; both waits share one deadline.
  while (has_zombie_child() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(has_zombie_child());
}

}  // namespace
