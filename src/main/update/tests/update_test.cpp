#include "update/update.h"

#include "update/installer_signature.h"

#include "../../slots/tests/stand_ins.h"
#include "test_support.h"

#include <kovra/build_settings.h>

#include <chrono>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace kovra::testing;
using namespace std::chrono_literals;
using kovra::PendingDownload;
using kovra::start_update_installer;
constexpr auto kKey = kovra::settings::publisher_key_hex;

TEST(UpdateProgress, PayloadKeepsItsKeyOrder) {
  EXPECT_EQ(kovra::update_progress_value({1, 200, 1}).dump(), R"({"received":1,"total":200,"percent":1})");
  EXPECT_EQ(kovra::update_progress_value({5, 0, -1}).dump(), R"({"received":5,"total":0,"percent":-1})");
  EXPECT_EQ(kovra::update_progress_value({18446744073709551615ull, 1, 100}).dump(),
            R"({"received":18446744073709551615,"total":1,"percent":100})");
}

class UpdateChunk : public TempDirTest {};

TEST_F(UpdateChunk, EveryWrittenChunkReportsProgress) {
  kovra::UpdateSlot slot;
  std::vector<kovra::UpdateProgress> seen;
  auto record = [&](const kovra::UpdateProgress& p) { seen.push_back(p); };
  EXPECT_EQ(kovra::append_update_chunk(slot, "aGk=", record).error(), "no download in progress");

  ASSERT_TRUE(kovra::begin_upload(slot, "Setup.exe", 8));
  EXPECT_EQ(kovra::append_update_chunk(slot, base64("abc"), record).value(), 3u);
  EXPECT_EQ(kovra::append_update_chunk(slot, "", record).value(), 3u);
  EXPECT_EQ(kovra::append_update_chunk(slot, base64("defghijk"), record).value(), 11u);
  EXPECT_FALSE(kovra::append_update_chunk(slot, "-", record));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].percent, 38);
  EXPECT_EQ(seen[1].received, 3u);
  EXPECT_EQ(seen[2].percent, 100);
  EXPECT_EQ(seen[2].total, 8u);

  ASSERT_TRUE(kovra::begin_upload(slot, "Setup.exe", std::nullopt));
  kovra::append_update_chunk(slot, base64("x"), record);
  EXPECT_EQ(seen.back().percent, -1);
}

// The progress callback runs with the slot released: it may lock the slot itself.
TEST_F(UpdateChunk, ProgressRunsOutsideTheLock) {
  kovra::UpdateSlot slot;
  ASSERT_TRUE(kovra::begin_upload(slot, "Setup.exe", std::nullopt));
  bool relocked = false;
  kovra::append_update_chunk(slot, "aGk=", [&](const kovra::UpdateProgress&) {
    relocked = slot.locked([](auto&) {}).has_value();
  });
  EXPECT_TRUE(relocked);
}

class UpdateInstall : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!have_signing_key()) GTEST_SKIP() << "the build was given its own publisher key";
  }
  // Uploads `bytes` as `name` through begin and one chunk.
  std::string upload(const std::string& name, const std::string& bytes,
                     std::optional<std::uint64_t> total = std::nullopt) {
    auto path = kovra::begin_upload(slot_, name, total);
    EXPECT_TRUE(path) << path.error();
    EXPECT_TRUE(kovra::append_chunk(slot_, base64(bytes)));
    return path.value();
  }
  std::string signed_bytes(const std::string& bytes) {
    auto file = root_ / "to-sign";
    write_file(file, bytes);
    EXPECT_TRUE(sign(file));
    return read_file(file);
  }
  // Waits up to 5 s for the stand-in `name` to have been called `count` times.
  static std::vector<std::vector<std::string>> wait_calls(const StandIns& s, const std::string& name,
                                                          std::size_t count = 1) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (s.calls(name).size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return s.calls(name);
  }
  kovra::UpdateSlot slot_;
};

TEST_F(UpdateInstall, CompletenessIsCheckedBeforeTheSignature) {
  EXPECT_EQ(start_update_installer(slot_, kKey).error(), "no download in progress");

  std::string hundred(100, 'x');
  auto path = upload("a.deb", hundred, 120);
  EXPECT_EQ(start_update_installer(slot_, kKey).error(), "size mismatch");
  write_file(path, hundred + "y");  // the file size is tested first
  EXPECT_EQ(start_update_installer(slot_, kKey).error(), "incomplete download");

  upload("a.deb", hundred);  // no total: passes on to the signature
  EXPECT_EQ(start_update_installer(slot_, kKey).error(),
            "installer failed its signature check: not signed");

  ASSERT_TRUE(kovra::begin_upload(slot_, "empty.deb", std::nullopt));
  EXPECT_EQ(start_update_installer(slot_, kKey).error(), "incomplete download");
  path = upload("gone.deb", "abc");
  fs::remove(path);
  EXPECT_EQ(start_update_installer(slot_, kKey).error(), "incomplete download");

  EXPECT_THROW(slot_.locked([](auto&) { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(start_update_installer(slot_, kKey).error(), "state poisoned");
}

// The path an install answers: a folder of the install's own beside the upload.
void expect_claimed(const std::string& claimed, const std::string& upload) {
  fs::path c(claimed), u(upload);
  EXPECT_EQ(c.filename(), u.filename());
  EXPECT_EQ(c.parent_path().parent_path(), u.parent_path());
  EXPECT_EQ(c.parent_path().filename().native().rfind("install-", 0), 0u) << claimed;
  struct stat st;
  ASSERT_EQ(::stat(c.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdateInstall, SignedAppImageIsMadeExecutableAndStarted) {
  StandIns stand_ins;
  auto marker = root_ / "started";
  std::string program = "#!/bin/sh\necho \"$#\" > '" + marker.native() + "'\nexit 0\n";
  auto path = upload("Kovra-1.2.0-x86_64.APPIMAGE", signed_bytes(program));
  auto started = start_update_installer(slot_, kKey);
  ASSERT_TRUE(started) << started.error();
  expect_claimed(started.value(), path);
  struct stat st;
  ASSERT_EQ(::stat(started.value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The shell makes the file before it writes to it: wait for what it writes.
  while (read_file(marker).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(marker), "0\n");  // no arguments
  // The installer stays on disk; the upload is used once.
  EXPECT_TRUE(fs::exists(started.value()));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(*slot_.locked([](auto& c) { return c.has_value(); }));
  EXPECT_EQ(start_update_installer(slot_, kKey).error(), "no download in progress");
}

// The opener reads its file later: a new upload of the same name, begun at once, must not be
// what it reads.
TEST_F(UpdateInstall, DebianPackageGoesToTheDesktopOpenerOutOfReach) {
  StandIns stand_ins;
  stand_ins.add("xdg-open");
  std::string package = signed_bytes("!<arch>\n");
  auto path = upload("kovra_1.2.0_amd64.deb", package, package.size());
  auto started = start_update_installer(slot_, kKey);
  ASSERT_TRUE(started) << started.error();
  upload("kovra_1.2.0_amd64.deb", "!<arch>\nsomething else entirely");
  auto calls = wait_calls(stand_ins, "xdg-open");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{started.value()}));
  expect_claimed(started.value(), path);
  EXPECT_EQ(read_file(started.value()), package);
  EXPECT_EQ(read_file(path), "!<arch>\nsomething else entirely");
}

TEST_F(UpdateInstall, WindowsInstallerIsStartedWithItsSwitches) {
  auto log = root_ / "args";
  std::string installer = signed_bytes("#!/bin/sh\nprintf '%s,' \"$@\" > '" + log.native() + "'\nexit 0\n");
  upload("Setup.exe", installer);
  // Uploads are not executable, so here the start itself fails and nothing else happens.
  EXPECT_EQ(start_update_installer(slot_, kKey).error(),
            "Failed to start installer: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(log));

  auto path = upload("Setup.exe", installer);
  fs::permissions(path, fs::perms(0755));
  ASSERT_TRUE(start_update_installer(slot_, kKey));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (read_file(log).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(log), "/S,/UPDATE,/R,");
}

// An upload that is no longer the file begun is refused before anything is checked or started.
TEST_F(UpdateInstall, OnlyTheFileBegunIsInstalled) {
  StandIns stand_ins;
  stand_ins.add("xdg-open");
  std::string package = signed_bytes("!<arch>\n");
  auto path = upload("kovra.deb", package);
  fs::rename(path, path + ".old");
  write_file(path, package);
  EXPECT_EQ(start_update_installer(slot_, kKey).error(),
            "unsafe upload file: " + path + " is not the file that was begun");
  fs::remove(path);
  fs::create_hard_link(path + ".old", path);
  EXPECT_EQ(start_update_installer(slot_, kKey).error(),
            "unsafe upload file: " + path + " has another name (a hard link)");
  fs::remove(path);
  fs::create_symlink(path + ".old", path);
  EXPECT_EQ(start_update_installer(slot_, kKey).error(), "unsafe upload file: " + path + " is a symbolic link");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(stand_ins.calls("xdg-open").empty());
  EXPECT_TRUE(*slot_.locked([](auto& c) { return c.has_value(); }));
}

TEST_F(UpdateInstall, TamperedInstallerStartsNothing) {
  StandIns stand_ins;
  stand_ins.add("xdg-open");
  std::string bytes = signed_bytes("!<arch>\npayload");
  bytes[9] = 'P';
  upload("kovra.deb", bytes);
  EXPECT_EQ(start_update_installer(slot_, kKey).error(),
            "installer failed its signature check: the signature does not match the publisher key");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(stand_ins.calls("xdg-open").empty());
  // A checked upload is used once, refused or not, and kept on disk where it was checked.
  EXPECT_FALSE(*slot_.locked([](auto& c) { return c.has_value(); }));
  std::vector<std::string> kept;
  for (auto& e : fs::recursive_directory_iterator(root_ / "kovra-update"))
    if (e.is_regular_file()) kept.push_back(read_file(e.path()));
  EXPECT_EQ(kept, (std::vector<std::string>{bytes}));
}

}  // namespace
