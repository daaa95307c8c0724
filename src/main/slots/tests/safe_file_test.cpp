/*
 * Puts one kind of entry after another under a fresh name, opens it with a rule and compares the
 * answer with the expected code. Refusals are then checked against stat_checked too, so that
 * looking at a name and opening it do not drift apart. A second test covers the random name tails.
 */
#include "slots/safe_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kovra::FileRule;
using kovra::open_checked;

class SafeFile : public kovra::testing::TempFolderTest {
 protected:
  // Env::none leaves TMPDIR and HOME alone, as the tests pass full paths themselves.
  SafeFile() : TempFolderTest("kovra-safe-file", Env::none) {}
};

// What stands at the name, the rule, and the answer: 0 for an open file, else the error code.
TEST_F(SafeFile, OpensOnlyWhatTheRuleExpects) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    int flags;
    FileRule rule;
    int code;
    // Giving a file to another user takes root, so such cases are skipped for anyone else.
    bool needs_root = false;
  };
  auto file = [](const fs::path& p) { std::ofstream(p) << "x"; };
  const Case cases[] = {
      {"a file of ours", file, O_RDONLY, {}, 0},
      {"a file to append to", file, O_WRONLY | O_APPEND, {}, 0},
      {"nothing", [](const fs::path&) {}, O_RDONLY, {}, ENOENT},
      {"a link to a file", [&](const fs::path& p) { file(p.native() + "-t"); fs::create_symlink(p.native() + "-t", p); },
       O_RDONLY, {}, kovra::kRefusedLink},
      {"a link where a file is made", [&](const fs::path& p) { fs::create_symlink(p.native() + "-none", p); },
       O_WRONLY | O_CREAT | O_EXCL, {}, kovra::kRefusedLink},
      {"a link to a folder", [](const fs::path& p) { fs::create_directory(p.native() + "-d"); fs::create_directory_symlink(p.native() + "-d", p); },
       O_RDONLY | O_DIRECTORY, {.type = S_IFDIR}, kovra::kRefusedLink},
      {"a folder for a file", [](const fs::path& p) { fs::create_directory(p); }, O_RDONLY, {}, kovra::kRefusedType},
      {"a file for a folder", file, O_RDONLY | O_DIRECTORY, {.type = S_IFDIR}, ENOTDIR},
      {"a FIFO, which must not block", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, O_RDONLY, {},
       kovra::kRefusedType},
      {"a file with a second name", [&](const fs::path& p) { file(p); fs::create_hard_link(p, p.native() + "-2"); },
       O_RDONLY, {}, kovra::kRefusedLinks},
      {"a second name, allowed", [&](const fs::path& p) { file(p); fs::create_hard_link(p, p.native() + "-2"); },
       O_RDONLY, {.one_name = false}, 0},
      {"a file of another user", [&](const fs::path& p) { file(p); (void)::chown(p.c_str(), 65534, 65534); },
       O_RDONLY, {}, kovra::kRefusedOwner, true},
      {"a file of another user, allowed", [&](const fs::path& p) { file(p); (void)::chown(p.c_str(), 65534, 65534); },
       O_RDONLY, {.ours = false}, 0, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    // Each case that runs gets its own name, f0, f1 and so on, so leftovers of one case cannot
    // affect the next.
    fs::path at = root_ / ("f" + std::to_string(n++));
    c.make(at);
    auto opened = open_checked(AT_FDCWD, at.native(), c.flags, c.rule, "here");
    if (c.code == 0) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(::fcntl(opened.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      // The open adds O_NONBLOCK for its own protection; a caller that did not ask for it must get
      // a blocking descriptor back.
      EXPECT_EQ(::fcntl(opened.value().get(), F_GETFL) & O_NONBLOCK, 0);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error_code(), c.code) << opened.error();
    // Negative codes are refusals, whose text starts with the shown name. Positive ones are errno
    // values and carry only the system's text.
    if (c.code < 0) {
      EXPECT_EQ(opened.error().rfind("here ", 0), 0u) << opened.error();
    }
    // What was checked agrees with what is opened.
    auto looked = kovra::stat_checked(AT_FDCWD, at.native(), c.rule, "here");
    // Folder rules are left out because the two may differ there: for a plain file, opening with
    // O_DIRECTORY fails with ENOTDIR, while stat_checked answers kRefusedType.
    if (c.rule.type == S_IFREG && c.code != ENOENT) {
      EXPECT_EQ(looked.ok() ? 0 : looked.error_code(), c.code);
    }
  }
}

TEST(FreshNameTail, EightLettersOrDigitsEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto tail = kovra::fresh_name_tail();
    EXPECT_EQ(tail.size(), 8u);
    EXPECT_EQ(tail.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    seen.insert(tail);
  }
  // The set drops duplicates, so 100 entries mean that no tail came twice. With 36 to the power of
  // 8 possible tails, a chance repeat among 100 is negligible.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
