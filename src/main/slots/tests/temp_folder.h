// A fixture whose tests each get a private folder, `root_`, removed with all it holds afterwards.
// TMPDIR, and HOME as `home()` where asked, point into it meanwhile and get their old values back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kovra::testing {

class TempFolderTest : public ::testing::Test {
 protected:
  enum class Env { none, tmpdir, tmpdir_and_home };

  // The folder is made in the system's temporary folder, named `prefix` and a random tail.
  explicit TempFolderTest(std::string prefix, Env env = Env::tmpdir) : prefix_(std::move(prefix)), env_(env) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).native();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root_ = pattern;
    if (env_ == Env::tmpdir_and_home) {
      std::filesystem::create_directory(home());
      set("HOME", home(), old_home_);
    }
    if (env_ != Env::none) set("TMPDIR", root_, old_tmpdir_);
  }
  void TearDown() override {
    restore("TMPDIR", old_tmpdir_);
    restore("HOME", old_home_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path home() const { return root_ / "home"; }

  std::filesystem::path root_;

 private:
  // An old value: absent when the variable was not changed, empty inside when it was unset.
  using Saved = std::optional<std::optional<std::string>>;

  static void set(const char* name, const std::filesystem::path& value, Saved& saved) {
    const char* old = std::getenv(name);
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name, value.c_str(), 1);
  }
  static void restore(const char* name, Saved& saved) {
    if (!saved) return;
    if (*saved) ::setenv(name, saved->value().c_str(), 1);
    else ::unsetenv(name);
    saved.reset();
  }

  std::string prefix_;
  Env env_;
  Saved old_tmpdir_, old_home_;
};

}  // namespace kovra::testing
