/*
 * Tests where the sign-in directory is, when it may be used, and the signed-out-at marker kept in
 * it. Env sets the variables that choose the path; open_dir opens a directory and returns the
 * outcome together with what was logged. The marker tests write files by hand and read them with
 * read_signed_out_at, or let write_signed_out_at do the writing. An unusable directory or marker
 * reads as 0, and a failed write is silent, so the tests judge by the files left behind. Cases
 * with another user's directory run only as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "record.h"
#include "marker.h"
#include "signin_dir.h"
#include "temp_dir.h"

namespace {

using signin::testing::TempDir;

// Sets or unsets the variables of one case and puts them back afterwards.
class Env {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // The old value is copied, because setenv may invalidate the pointer from getenv. nullopt
    // records that the variable was unset, which is not the same as empty. The name is kept as a
    // bare pointer and must outlive this object.
    saved_.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~Env() {
    // Undone in reverse order, so that for a name set twice the value saved first is put back
    // last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? ::setenv(it->first, it->second->c_str(), 1) : ::unsetenv(it->first);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// KOVRA_SIGNIN_DIR is used as it stands, even when relative. Otherwise the folder is the first
// absolute path of XDG_RUNTIME_DIR and TMPDIR, or else /tmp. The suffix depends on HOME and not on
// the folder: /home/user gives the same one in all three places, and an unset, empty or non-UTF-8
// HOME share another.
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
      {unset, unset, "", "/home/user", "/tmp/kovra-signin-09ba673d"},  // empty: unset
      {unset, "run/user", "tmp", "/home/user", "/tmp/kovra-signin-09ba673d"},  // relative: unset
      {unset, "run/user", "/t", "/home/user", "/t/kovra-signin-09ba673d"},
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
  // Unlike HOME, this value goes into the path as raw bytes and need not be UTF-8.
  env.set("KOVRA_SIGNIN_DIR", "/tmp/\xff\xfe");
  EXPECT_EQ(signin::signin_dir().string(), "/tmp/\xff\xfe");
}

// A directory of another user, as one left in a shared temporary folder (needs root).
bool foreign(const std::filesystem::path& p) { return ::chown(p.c_str(), 1001, 1001) == 0; }

// lstat reports a link itself and not its target, so a check for a regular file also proves that
// no link is left there. 0 stands for a path that cannot be examined and matches no file type.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Opens `dir` as the sign-in directory: "ok", "missing" or the reason it was refused, and the
// log lines the attempt wrote.
std::pair<std::string, std::string> open_dir(const std::filesystem::path& dir, bool create) {
  ::testing::internal::CaptureStderr();
  auto r = signin::open_signin_dir(dir, create);
  std::string log = ::testing::internal::GetCapturedStderr();
  if (std::holds_alternative<signin::UniqueFd>(r)) return {"ok", log};
  auto& e = std::get<signin::DirError>(r);
  return {e.missing ? "missing" : e.message, log};
}

TEST(SigninDir, OnlyARealDirectoryOfTheUsersOwnIsUsed) {
  TempDir root;
  auto dir = [&](const char* name) { return root.path() / name; };
  std::filesystem::create_directory(dir("target"));
  std::filesystem::create_directory_symlink(dir("target"), dir("link"));
  // Two links to the same target: a repeated refusal of one path is not logged again, and each
  // case expects a log line of its own.
  std::filesystem::create_directory_symlink(dir("target"), dir("link-too"));
  std::ofstream(dir("file")) << "x";
  std::filesystem::create_directory(dir("theirs"));
  std::filesystem::create_directory(dir("theirs-open"));
  // Without root the chown fails; the cases named "theirs" are then passed over while the others
  // still run.
  bool root_user = foreign(dir("theirs")) && foreign(dir("theirs-open")) && ::chmod(dir("theirs-open").c_str(), 0777) == 0;

  struct Case {
    const char* name;
    bool create;
    std::string outcome;
  } cases[] = {
      {"missing", false, "missing"},
      {"link", false, "it is a symbolic link"},
      {"link-too", true, "it is a symbolic link"},
      {"file", true, "it is not a directory"},
      {"theirs", true, "it belongs to uid 1001, not to this user"},
      {"theirs-open", false, "it belongs to uid 1001, not to this user"},
  };
  for (const auto& c : cases) {
    if (!root_user && std::string(c.name).starts_with("theirs")) continue;
    auto [outcome, log] = open_dir(dir(c.name), c.create);
    EXPECT_EQ(outcome, c.outcome) << c.name;
    std::string line = "[kovra-signin] sign-in directory " + dir(c.name).string() + " refused: " + c.outcome + "\n";
    // A missing directory is an ordinary outcome and not a refusal, so nothing is logged for it.
    EXPECT_EQ(log, c.outcome == "missing" ? "" : line) << c.name;
  }
  // Nothing was made through the link or in the other user's directories.
  EXPECT_TRUE(std::filesystem::is_empty(dir("target")));
  EXPECT_TRUE(std::filesystem::is_empty(dir("theirs")));
  EXPECT_TRUE(std::filesystem::is_empty(dir("theirs-open")));
  if (!root_user) GTEST_SKIP() << "another user's directory needs root";
}

TEST(SigninDir, ARefusalIsLoggedOncePerReason) {
  TempDir root;
  auto dir = root.path() / "kovra-signin-x";
  std::ofstream(dir) << "x";
  EXPECT_NE(open_dir(dir, true).second, "");
  EXPECT_EQ(open_dir(dir, true).second, "");
  // Asking without `create` does not make it a new refusal: path and reason are the same.
  EXPECT_EQ(open_dir(dir, false).second, "");
  std::filesystem::remove(dir);
  std::filesystem::create_symlink(root.path(), dir);
  EXPECT_NE(open_dir(dir, false).second, "");  // a new reason
}

TEST(SigninDir, AMissingOneIsMadePrivateAndALooseOneOfOursTightened) {
  TempDir root;
  auto made = root.path() / "a" / "b" / "kovra-signin-x";
  // With a umask of 0 the modes seen are the ones asked for; under 022 the parents would show 0755
  // and not 0777. The umask belongs to the whole process, so it is put back right after the call.
  mode_t umask_was = ::umask(0);
  auto [outcome, log] = open_dir(made, true);
  ::umask(umask_was);
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(log, "");
  EXPECT_EQ(mode_of(made) & 07777, 0700u);
  EXPECT_EQ(mode_of(root.path() / "a") & 07777, 0777u);  // parents as every sharing program makes them

  auto loose = root.path() / "loose";
  std::filesystem::create_directory(loose);
  // chmod sets the exact mode, whereas the mode from create_directory is cut by the umask.
  ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
  EXPECT_EQ(open_dir(loose, false).first, "ok");
  EXPECT_EQ(mode_of(loose) & 07777, 0700u);

  auto readable = root.path() / "readable";
  std::filesystem::create_directory(readable);
  ASSERT_EQ(::chmod(readable.c_str(), 0755), 0);
  EXPECT_EQ(open_dir(readable, false).first, "ok");
  EXPECT_EQ(mode_of(readable) & 07777, 0755u);  // nobody else may write: left as it is
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// White space at both ends is trimmed, Unicode kinds included; then come at most one sign and only
// digits. Anything else reads as 0, the same as no marker. A number too large for 64 bits is also
// 0 and not the maximum.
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
  // In the last case the literal is split because \xff5 would be read as one escape.
  for (const auto& c : cases) {
    write_file(dir.path() / "signed-out-at", c.text);
    EXPECT_EQ(signin::read_signed_out_at(dir.path()), c.value) << c.text;
  }
  EXPECT_EQ(signin::read_signed_out_at(dir.path() / "missing"), 0);
  std::filesystem::remove(dir.path() / "signed-out-at");
  std::filesystem::create_directory(dir.path() / "signed-out-at");
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
}

TEST(SignedOutMarker, OnlyASmallRegularFileIsRead) {
  TempDir dir;
  auto marker = dir.path() / "signed-out-at";
  // Opening a pipe for reading normally blocks until a writer comes, so a mistake here would hang
  // the test and not merely fail it.
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);  // at once: no writer is waited for

  std::filesystem::remove(marker);
  // The link's target holds a valid number, so a result of 0 shows that the link was not followed.
  write_file(dir.path() / "elsewhere", "123\n");
  std::filesystem::create_symlink(dir.path() / "elsewhere", marker);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);

  // Far more than a marker can hold, and more than memory: read no further than a marker's length.
  std::filesystem::remove(marker);
  write_file(marker, "123\n");
  // 64 GiB in length only: the part added reads as NUL bytes and takes no disk space where the
  // file system supports sparse files.
  std::filesystem::resize_file(marker, 64ull << 30);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
  std::filesystem::resize_file(marker, 64);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);  // NUL bytes after the number
  // The limit is 64 bytes, counted before trimming: 3 digits and 61 spaces make 64 and give 123,
  // while one more space makes 65 and gives 0.
  write_file(marker, "123" + std::string(61, ' '));
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 123);
  write_file(marker, "123" + std::string(62, ' '));
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
}

TEST(SignedOutMarker, WriteReplacesWhateverStandsThere) {
  TempDir dir;
  auto marker = dir.path() / "signed-out-at";
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  signin::write_signed_out_at(dir.path());  // never waits for a reader of the pipe
  EXPECT_TRUE(S_ISREG(mode_of(marker)));
  EXPECT_GT(signin::read_signed_out_at(dir.path()), 0);

  std::filesystem::remove(marker);
  write_file(marker, "1\n");
  std::filesystem::resize_file(marker, 1ull << 30);
  signin::write_signed_out_at(dir.path());
  // The size must be that of the digits and one newline, for example 14 bytes for a 13-digit time,
  // so nothing of the old 1 GiB is left.
  EXPECT_EQ(std::filesystem::file_size(marker), std::to_string(signin::read_signed_out_at(dir.path())).size() + 1);

  // Only the marker is left: no file of the write stays behind.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"signed-out-at"});
}

TEST(SignedOutMarker, AnotherUsersDirectoryIsNeitherReadNorWritten) {
  TempDir root;
  auto dir = root.path() / "theirs";
  std::filesystem::create_directory(dir);
  // A valid number, so that reading 0 below can only come from refusing the directory or the file.
  write_file(dir / "signed-out-at", "99999999999999\n");
  if (!foreign(dir) || ::chown((dir / "signed-out-at").c_str(), 1001, 1001) != 0 || ::chmod(dir.c_str(), 0777) != 0)
    GTEST_SKIP() << "another user's directory needs root";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(signin::read_signed_out_at(dir), 0);
  signin::write_signed_out_at(dir);
  ::testing::internal::GetCapturedStderr();
  // Read with the plain helper, because read_signed_out_at gives 0 here whatever the file holds.
  EXPECT_EQ(read_file(dir / "signed-out-at"), "99999999999999\n");
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"signed-out-at"});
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
  // stoll would pass over leading white space and ignore trailing text. Comparing the text made
  // anew from the number shows that the file holds just the digits and a newline.
  EXPECT_EQ(std::to_string(value) + "\n", text);
}

TEST(SignedOutMarker, AlwaysGrows) {
  TempDir dir;
  // A value ahead of the clock is followed by that value plus one.
  std::int64_t ahead = signin::now_ms() + 3'600'000;
  // One hour ahead, so the clock cannot catch up during the test and the old value must decide.
  write_file(dir.path() / "signed-out-at", std::to_string(ahead) + "\n");
  signin::write_signed_out_at(dir.path());
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), ahead + 1);

  // Back-to-back writes within one millisecond still grow it.
  std::filesystem::remove(dir.path() / "signed-out-at");
  signin::write_signed_out_at(dir.path());
  auto first = signin::read_signed_out_at(dir.path());
  signin::write_signed_out_at(dir.path());
  signin::write_signed_out_at(dir.path());
  // Two more writes add at least one each, even if the clock has not moved on; a bare time stamp
  // could repeat.
  EXPECT_GE(signin::read_signed_out_at(dir.path()), first + 2);

  // The top of the range is the one value that cannot grow: adding 1 would overflow, so it stays
  // as it is.
  write_file(dir.path() / "signed-out-at", "9223372036854775807");
  signin::write_signed_out_at(dir.path());
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), INT64_MAX);
}

TEST(SignedOutMarker, WriteNeverFollowsALink) {
  TempDir dir;
  write_file(dir.path() / "victim", "keep");
  std::filesystem::create_symlink(dir.path() / "victim", dir.path() / "signed-out-at");
  signin::write_signed_out_at(dir.path());
  // Writing through the link would have overwritten this file.
  EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
  EXPECT_TRUE(S_ISREG(mode_of(dir.path() / "signed-out-at")));  // the link itself was replaced
  EXPECT_GT(signin::read_signed_out_at(dir.path()), 0);
}

TEST(SignedOutMarker, WriteIgnoresFailures) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  // Coming back from this call without an exception is part of the test; the next line shows that
  // the file in the way was not touched.
  signin::write_signed_out_at(dir.path() / "file" / "sub");  // a parent that is no directory
  EXPECT_EQ(read_file(dir.path() / "file"), "x");
}

}  // namespace
