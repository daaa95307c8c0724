#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "record.h"
#include "signin_dir.h"
#include "temp_dir.h"

namespace {

using signin::testing::TempDir;

// Sets or unsets the variables of one case and puts them back afterwards.
class Env {
 public:
  void set(const char* name, std::optional<std::string> value) {
    saved_.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? ::setenv(it->first, it->second->c_str(), 1) : ::unsetenv(it->first);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(SigninDir, FollowsTheVariables) {
  using V = std::optional<std::string>;
  const V unset;
  struct Case {
    V own, runtime, tmp, home;
    std::string dir;
  } cases[] = {
      {"/x/own", "/run/user/1", "/t", "/home/user", "/x/own"},
      {"rel/own/", unset, unset, unset, "rel/own/"},
      {"", "/run/user/1", "/t", "/home/user", "/run/user/1/kovra-signin-09ba673d"},
      {unset, "/run/user/1/", "/t", "/home/user", "/run/user/1/kovra-signin-09ba673d"},
      {unset, "", "/t", "/home/user", "/t/kovra-signin-09ba673d"},
      {unset, unset, "/t", "/home/user", "/t/kovra-signin-09ba673d"},
      {unset, unset, unset, "/home/user", "/tmp/kovra-signin-09ba673d"},
      {unset, unset, "", "/home/user", "kovra-signin-09ba673d"},
      {unset, unset, unset, unset, "/tmp/kovra-signin-84222325"},
      {unset, unset, unset, "", "/tmp/kovra-signin-84222325"},
      {unset, unset, unset, "/home/\xff", "/tmp/kovra-signin-84222325"},  // not UTF-8: hashed as empty
      {unset, "/r", unset, "/", "/r/kovra-signin-860189fe"},
  };
  for (const auto& c : cases) {
    Env env;
    env.set("KOVRA_SIGNIN_DIR", c.own);
    env.set("XDG_RUNTIME_DIR", c.runtime);
    env.set("TMPDIR", c.tmp);
    env.set("HOME", c.home);
    EXPECT_EQ(signin::signin_dir().string(), c.dir) << c.own.value_or("-") << " " << c.runtime.value_or("-") << " "
                                                    << c.tmp.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(SigninDir, RawBytesPassThrough) {
  Env env;
  env.set("KOVRA_SIGNIN_DIR", "/tmp/\xff\xfe");
  EXPECT_EQ(signin::signin_dir().string(), "/tmp/\xff\xfe");
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SignedOutMarker, ReadsOnlyASignedDecimal) {
  TempDir dir;
  struct Case {
    std::string text;
    std::int64_t value;
  } cases[] = {
      {"123\n", 123},
      {"+5", 5},
      {"-7", -7},
      {" \t1700000000000\r\n", 1'700'000'000'000},
      {"\u00a042\u2028", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"12a", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"+-5", 0},
      {"--5", 0},
      {"1 2", 0},
      {"0x10", 0},
      {"12345678901234567890", 0},
      {"9223372036854775808", 0},
      {"\xff" "5", 0},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / "signed-out-at", c.text);
    EXPECT_EQ(signin::read_signed_out_at(dir.path()), c.value) << c.text;
  }
  EXPECT_EQ(signin::read_signed_out_at(dir.path() / "missing"), 0);
  std::filesystem::remove(dir.path() / "signed-out-at");
  std::filesystem::create_directory(dir.path() / "signed-out-at");
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
}

TEST(SignedOutMarker, PipeInPlaceOfTheMarkerReadsZeroAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "signed-out-at").c_str(), 0600), 0);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
}

TEST(SignedOutMarker, WriteCreatesTheDirectoryAndStampsNow) {
  TempDir root;
  auto dir = root.path() / "a" / "b";
  auto before = signin::now_ms();
  signin::write_signed_out_at(dir);
  std::string text = read_file(dir / "signed-out-at");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::int64_t value = std::stoll(text);
  EXPECT_GE(value, before);
  EXPECT_LE(value, signin::now_ms());
  EXPECT_EQ(std::to_string(value) + "\n", text);
}

TEST(SignedOutMarker, AlwaysGrows) {
  TempDir dir;
  // A value ahead of the clock is followed by that value plus one.
  std::int64_t ahead = signin::now_ms() + 3'600'000;
  write_file(dir.path() / "signed-out-at", std::to_string(ahead) + "\n");
  signin::write_signed_out_at(dir.path());
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), ahead + 1);

  // Back-to-back writes within one millisecond still grow it.
  std::filesystem::remove(dir.path() / "signed-out-at");
  signin::write_signed_out_at(dir.path());
  auto first = signin::read_signed_out_at(dir.path());
  signin::write_signed_out_at(dir.path());
  signin::write_signed_out_at(dir.path());
  EXPECT_GE(signin::read_signed_out_at(dir.path()), first + 2);

  write_file(dir.path() / "signed-out-at", "9223372036854775807");
  signin::write_signed_out_at(dir.path());
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), INT64_MAX);
}

TEST(SignedOutMarker, WriteNeverFollowsALink) {
  TempDir dir;
  write_file(dir.path() / "victim", "keep");
  std::filesystem::create_symlink(dir.path() / "victim", dir.path() / "signed-out-at");
  signin::write_signed_out_at(dir.path());
  EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
}

TEST(SignedOutMarker, WriteIgnoresFailures) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  signin::write_signed_out_at(dir.path() / "file" / "sub");  // a parent that is no directory
  EXPECT_EQ(read_file(dir.path() / "file"), "x");
}

}  // namespace
