// Stand-in programs for tests of child processes: small scripts in a private folder put first on
// PATH, which record each call's arguments and exit with a chosen code.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kovra::testing {

class StandIns {
 public:
  // With `system_path` false, PATH holds only the stand-ins and the real "which".
  explicit StandIns(bool system_path = true) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovra-standins-XXXXXX").native();
    if (::mkdtemp(pattern.data())) folder = pattern;
    const char* old = std::getenv("PATH");
    if (old) old_path_ = old;
    had_path_ = old != nullptr;
    std::string path = folder.native();
    if (system_path) {
      path += ":" + old_path_;
    } else {
      std::filesystem::create_directory(folder / "sys");
      std::filesystem::create_symlink("/usr/bin/which", folder / "sys" / "which");
      path += ":" + (folder / "sys").native();
    }
    ::setenv("PATH", path.c_str(), 1);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;
  ~StandIns() {
    if (had_path_) ::setenv("PATH", old_path_.c_str(), 1);
    else ::unsetenv("PATH");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // A stand-in that records its arguments, runs `then` (shell text, "$@" are its arguments) and
  // exits with `exit_code`.
  void add(const std::string& name, int exit_code = 0, const std::string& then = "") {
    auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "{ printf '%s\\037' \"$@\"; printf '\\036'; } >> '" << log(name).native()
                        << "'\n"
                        << then << "\nexit " << exit_code << "\n";
    ::chmod(path.c_str(), 0755);
  }

  // The arguments of every call so far, in order.
  std::vector<std::vector<std::string>> calls(const std::string& name) const {
    std::ifstream in(log(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::vector<std::string>> out;
    std::string all = s.str();
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\036', start)) != std::string::npos; start = end + 1) {
      std::vector<std::string> args;
      std::string call = all.substr(start, end - start);
      for (std::size_t a = 0, b; (b = call.find('\037', a)) != std::string::npos; a = b + 1)
        args.push_back(call.substr(a, b - a));
      out.push_back(std::move(args));
    }
    return out;
  }

  std::filesystem::path folder;

 private:
  std::filesystem::path log(const std::string& name) const { return folder / ("." + name + ".calls"); }
  std::string old_path_;
  bool had_path_ = false;
};

}  // namespace kovra::testing
