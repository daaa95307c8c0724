#include "dravik/dravik.h"

#include "../../main/slots/tests/stand_ins.h"
#include "../../main/slots/tests/temp_folder.h"
#include "slots/upload.h"

#include <kovra/build_settings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kovra::testing::StandIns;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own HOME and TMPDIR.
class Dravik : public kovra::testing::TempFolderTest {
 protected:
  // No product word in the folder's name: the launch test looks for one.
  Dravik() : TempFolderTest("store-test", Env::tmpdir_and_home) {}
  fs::path apps() const { return home() / "Applications"; }
  // An upload of `bytes` named `name`, as begin and chunk leave it.
  std::string upload(const std::string& name, const std::string& bytes, std::uint64_t total = 0) {
    auto path = kovra::begin_upload(slot_, name, total ? std::optional(total) : std::nullopt).value();
    std::ofstream(path, std::ios::binary) << bytes;
    slot_.locked([&](auto& c) { c->received = bytes.size(); });
    return path;
  }
  using Result = kovra::Result<nlohmann::json>;
  // As the install command does it; `claimed_` is where the upload went for the job.
  Result install(const std::string& kind = "") {
    auto taken = kovra::take_complete_upload(slot_);
    if (!taken) return kovra::Error{taken.error()};
    claimed_ = taken.value().path;
    auto outcome = kovra::dravik_install_job(claimed_, kind);
    kovra::release_claim_folder(claimed_);
    return outcome;
  }
  kovra::InstallerSlot slot_;
  std::string claimed_;
};

TEST_F(Dravik, OnlyCompleteUploadsAreTakenAndTheSlotEmpties) {
  EXPECT_EQ(kovra::take_complete_upload(slot_).error(), "no download in progress");

  auto path = upload("a.deb", "123456789");  // no total: the file size decides
  EXPECT_TRUE(kovra::take_complete_upload(slot_));
  EXPECT_EQ(kovra::take_complete_upload(slot_).error(), "no download in progress");

  path = upload("b.deb", "123456789", 10);
  EXPECT_EQ(kovra::take_complete_upload(slot_).error(), "incomplete download");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(kovra::take_complete_upload(slot_).error(), "no download in progress");

  path = upload("c.deb", "");
  EXPECT_EQ(kovra::take_complete_upload(slot_).error(), "incomplete download");
  path = upload("d.deb", "12");
  std::ofstream(path, std::ios::app) << "3";
  EXPECT_EQ(kovra::take_complete_upload(slot_).error(), "incomplete download");

  upload("e.deb", "12");
  EXPECT_THROW(slot_.locked([](auto&) { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(kovra::take_complete_upload(slot_).error(), "state poisoned");
}

// A window that closes while its upload is being installed leaves the install alone.
TEST_F(Dravik, UploadTakenForInstallIsNoLongerItsOwnersToCancel) {
  auto path = kovra::begin_upload(slot_, "a.deb", std::nullopt, 5).value();
  std::ofstream(path, std::ios::binary) << "123";
  slot_.locked([](auto& c) { c->received = 3; });
  EXPECT_EQ(kovra::take_complete_upload(slot_, 6).error(), "no download in progress");  // not theirs
  auto taken = kovra::take_complete_upload(slot_, 5).value();
  EXPECT_FALSE(kovra::cancel_upload_of(slot_, 5).value());
  EXPECT_EQ(read_file(taken.path), "123");
  fs::remove(taken.path);
  kovra::release_claim_folder(taken.path);
}

TEST_F(Dravik, AppImageIsCopiedIntoApplicationsAsAProgram) {
  auto path = upload("Editor-2.1.0-x86_64.AppImage", "ELF-ish payload");
  auto outcome = install();
  ASSERT_TRUE(outcome) << outcome.error();
  fs::path copy = apps() / "Editor-2.1.0-x86_64.AppImage";
  EXPECT_EQ(outcome.value().dump(), R"({"exit":0,"path":")" + copy.native() + R"("})");
  EXPECT_EQ(read_file(copy), "ELF-ish payload");
  EXPECT_EQ(mode_of(copy), 0755u);
  EXPECT_FALSE(fs::exists(path));

  // Installing the same name again replaces the copy.
  upload("Editor-2.1.0-x86_64.AppImage", "newer");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(copy), "newer");
}

TEST_F(Dravik, KindIsTheSuffixUnlessTheCallerSaysAppImage) {
  upload("TOOL.APPIMAGE", "x");
  EXPECT_TRUE(install());
  EXPECT_TRUE(fs::exists(apps() / "TOOL.APPIMAGE"));

  upload("pkg.deb", "x");
  EXPECT_TRUE(install("AppImage"));
  EXPECT_EQ(mode_of(apps() / "pkg.deb"), 0755u);

  upload("setup.exe", "x");
  EXPECT_EQ(install("deb").error(), "unknown package kind");
  EXPECT_TRUE(fs::exists(claimed_));
  upload("setup.msi", "x");
  EXPECT_EQ(install("appimagex").error(), "unknown package kind");
}

TEST_F(Dravik, AppImageNeedsAHomeAndAFolder) {
  ::unsetenv("HOME");
  upload("a.AppImage", "x");
  EXPECT_EQ(install().error(), "no home");
  EXPECT_TRUE(fs::exists(claimed_));

  ::setenv("HOME", home().c_str(), 1);
  std::ofstream(apps()) << "a file";
  upload("a.AppImage", "x");
  EXPECT_EQ(install().error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::exists(claimed_));

  ::setenv("HOME", (home() / "deeper/still/").c_str(), 1);
  upload("a.AppImage", "x");
  EXPECT_TRUE(install());
  EXPECT_TRUE(fs::exists(home() / "deeper/still/Applications/a.AppImage"));

  EXPECT_EQ(kovra::dravik_install_job((root_ / "missing.AppImage").native(), "").error(),
            "No such file or directory (os error 2)");
  fs::create_directory(root_ / "dir.AppImage");
  EXPECT_EQ(kovra::dravik_install_job((root_ / "dir.AppImage").native(), "").error(),
            "the source path is neither a regular file nor a symlink to a regular file");
}

TEST_F(Dravik, DebianPackageGoesThroughPkexec) {
  StandIns stand_ins;
  stand_ins.add("pkexec", 0);
  // apt-get reads the package after the user's consent: by then a new upload of the same name
  // must not be what it reads.
  auto path = upload("tool_1.0_amd64.deb", "!<arch>");
  stand_ins.add("pkexec", 0, "cat \"$4\" > '" + (root_ / "read").native() + "'");
  auto taken = kovra::take_complete_upload(slot_);
  ASSERT_TRUE(taken) << taken.error();
  claimed_ = taken.value().path;
  EXPECT_EQ(fs::path(claimed_).parent_path().parent_path(), fs::path(path).parent_path());
  EXPECT_EQ(mode_of(fs::path(claimed_).parent_path()), 0700u);
  upload("tool_1.0_amd64.deb", "!<arch>\nother");
  auto outcome = kovra::dravik_install_job(claimed_, "");
  kovra::release_claim_folder(claimed_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome.value().dump(), R"({"exit":0})");
  EXPECT_EQ(stand_ins.calls("pkexec"),
            (std::vector<std::vector<std::string>>{{"apt-get", "install", "-y", claimed_}}));
  EXPECT_EQ(read_file(root_ / "read"), "!<arch>");
  EXPECT_FALSE(fs::exists(fs::path(claimed_).parent_path()));
  ASSERT_TRUE(kovra::cancel_upload(slot_));

  // A refused authorisation is an answer, not an error; the upload goes all the same.
  stand_ins.add("pkexec", 126);
  upload("tool.DEB", "!<arch>");
  EXPECT_EQ(install().value().dump(), R"({"exit":126})");
  EXPECT_FALSE(fs::exists(claimed_));

  stand_ins.add("pkexec", 0, "kill -TERM $$");
  upload("tool.deb", "!<arch>");
  EXPECT_EQ(install().value().dump(), R"({"exit":-1})");
}

TEST_F(Dravik, DebianPackageWithoutPkexecIsKept) {
  StandIns stand_ins(false);
  upload("tool.deb", "!<arch>");
  EXPECT_EQ(install().error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(claimed_));
}

TEST(InstalledVersion, RunsOfDigitsAndDots) {
  const std::pair<std::string, std::string> cases[] = {
      {"Editor-1.4.2-x86_64.AppImage", "1.4.2"}, {"Tool_v10.AppImage", "10"},
      {"Tool.AppImage", ""},                     {".AppImage", ""},
      {"Viewer-x86_64.AppImage", "64"},          {"Tool.AppImage.AppImage", ""},
      {"tool.appimage", ""},                     {"app-..2.0..-x.AppImage", ""}, {"x-2.0..-y.AppImage", "2.0"},
      {"v3.AppImage", "3"},                      {"a\u06f1.2.AppImage", ""},
  };
  for (const auto& [file, version] : cases) EXPECT_EQ(kovra::installed_version(file), version) << file;
  EXPECT_EQ(kovra::installed_name("Tool.AppImage.AppImage"), "Tool");
  EXPECT_EQ(kovra::installed_name("tool.appimage"), "tool.appimage");
  EXPECT_EQ(kovra::installed_name(".AppImage"), "");
}

TEST_F(Dravik, ListingShowsAppImagesOnly) {
  EXPECT_EQ(kovra::dravik_installed_job(), nlohmann::json::array());
  EXPECT_FALSE(fs::exists(apps()));

  fs::create_directory(apps());
  for (const char* name : {"Editor-1.4.2-x86_64.AppImage", "Tool_v10.AppImage", "tool.appimage",
                           "Tool.AppImage.AppImage", "notes.txt"})
    std::ofstream(apps() / name) << "x";
  fs::create_directory(apps() / "Folder.AppImage");
  auto listed = kovra::dravik_installed_job();
  ASSERT_EQ(listed.size(), 5u);
  std::map<std::string, nlohmann::json> by_key;
  for (auto& app : listed) by_key[app["key"]] = app;
  EXPECT_FALSE(by_key.count("notes.txt"));
  EXPECT_EQ(by_key["Editor-1.4.2-x86_64.AppImage"].dump(),
            R"({"key":"Editor-1.4.2-x86_64.AppImage","location":")" + (apps() / "Editor-1.4.2-x86_64.AppImage").native() +
                R"(","name":"Editor-1.4.2-x86_64","version":"1.4.2"})");
  EXPECT_EQ(by_key["Tool_v10.AppImage"]["version"], "10");
  EXPECT_EQ(by_key["tool.appimage"]["name"], "tool.appimage");
  EXPECT_EQ(by_key["Tool.AppImage.AppImage"]["name"], "Tool");
  EXPECT_TRUE(by_key.count("Folder.AppImage"));

  std::ofstream(apps() / "bad\xFF.AppImage") << "x";
  bool replaced = false;
  for (auto& app : kovra::dravik_installed_job()) replaced |= app["key"] == "bad\uFFFD.AppImage";
  EXPECT_TRUE(replaced);

  ::unsetenv("HOME");
  EXPECT_EQ(kovra::dravik_installed_job(), nlohmann::json::array());
}

TEST_F(Dravik, LaunchStartsOnlyInstalledKovraPrograms) {
  fs::create_directory(apps());
  auto marker = root_ / "started";
  auto program = apps() / "KOVRA-Chess.AppImage";
  std::ofstream(program) << "#!/bin/sh\necho \"$#\" > '" << marker.native() << "'\n";
  fs::permissions(program, fs::perms(0755));

  ASSERT_TRUE(kovra::dravik_launch("\"\"" + program.native() + "\""));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (read_file(marker).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(marker), "0\n");

  auto persian = apps() / (std::string(kovra::settings::product_name_fa) + "-Chess.AppImage");
  std::ofstream(persian) << "#!/bin/sh\n";
  fs::permissions(persian, fs::perms(0755));
  EXPECT_TRUE(kovra::dravik_launch(persian.native()));

  auto other = apps() / "Editor.AppImage";
  std::ofstream(other) << "#!/bin/sh\n";
  fs::permissions(other, fs::perms(0755));
  EXPECT_EQ(kovra::dravik_launch(other.native()).error(), "not a Kovra program");
  EXPECT_EQ(kovra::dravik_launch((apps() / "kovra-gone.AppImage").native()).error(), "not installed");
  EXPECT_EQ(kovra::dravik_launch("\"\"").error(), "not a Kovra program");

  // Lower-casing is Unicode's, not ASCII's: the Kelvin sign becomes "k".
  auto kelvin = apps() / "\u212AOVRA-Go.AppImage";
  std::ofstream(kelvin) << "#!/bin/sh\n";
  fs::permissions(kelvin, fs::perms(0755));
  EXPECT_TRUE(kovra::dravik_launch(kelvin.native()));

  auto plain = apps() / "kovra-plain.AppImage";
  std::ofstream(plain) << "data";
  EXPECT_EQ(kovra::dravik_launch(plain.native()).error(), "Permission denied (os error 13)");
  EXPECT_EQ(kovra::dravik_launch(apps().native() + "/").error(), "not a Kovra program");
  fs::create_directory(root_ / "kovra-folder");
  EXPECT_EQ(kovra::dravik_launch((root_ / "kovra-folder").native()).error(), "Permission denied (os error 13)");
}

// What is tested is what runs: the path is resolved to the file that would start, the test is
// applied to that file's path, and exactly that file starts.
TEST_F(Dravik, LaunchTestsAndStartsTheResolvedFile) {
  StandIns stand_ins;
  auto log = root_ / "ran";
  auto program = [&](const fs::path& at) {
    fs::create_directories(at.parent_path());
    std::ofstream(at) << "#!/bin/sh\necho \"$0\" >> '" << log.native() << "'\n";
    fs::permissions(at, fs::perms(0755));
  };
  auto chess = apps() / "KOVRA-Chess.AppImage";
  auto prog = root_ / "tools" / "prog";
  program(chess);
  program(prog);
  program(root_ / "tools" / "kovra-\x01tool");
  program(stand_ins.folder / "kovra-on-path");
  fs::create_directory(root_ / "kovra-dravik");
  fs::create_symlink(prog, root_ / "kovra-link");
  fs::create_symlink(chess, root_ / "tools" / "kovra-chess");

  auto cwd = fs::current_path();
  fs::current_path(root_);
  struct Case {
    std::string path;
    std::string error;    // empty: started
    std::string started;  // the path the program was started with
  };
  const Case cases[] = {
      {prog.native() + std::string("\0kovra", 6), "not a Kovra program", ""},
      {(root_ / "tools" / "kovra-\x01tool").native(), "not a Kovra program", ""},
      {chess.native() + "\t", "not a Kovra program", ""},
      {chess.native() + "\x7f", "not a Kovra program", ""},
      {chess.native() + "\u0085", "not a Kovra program", ""},
      {(root_ / "kovra-dravik" / ".." / "tools" / "prog").native(), "not a Kovra program", ""},
      {(root_ / "kovra-link").native(), "not a Kovra program", ""},
      {"kovra-on-path", "not installed", ""},
      {"home/Applications/./KOVRA-Chess.AppImage", "", chess.native()},
      {(apps() / ".." / "Applications" / "KOVRA-Chess.AppImage").native(), "", chess.native()},
      {(root_ / "tools" / "kovra-chess").native(), "", chess.native()},
  };
  // Every case in turn, each started one waited for: the log holds exactly what was started.
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto launched = kovra::dravik_launch(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(launched);
      EXPECT_EQ(launched.error(), c.error);
      continue;
    }
    ASSERT_TRUE(launched) << launched.error();
    expected += c.started + "\n";
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (read_file(log).size() < expected.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(log), expected);
  }
  fs::current_path(cwd);
}

// An install over an earlier copy puts the new copy in place whole or not at all, and replaces a
// link at the destination instead of writing through it.
TEST_F(Dravik, AppImageReplacesTheInstalledCopyInOneStep) {
  fs::create_directory(apps());
  auto copy = apps() / "Kovra-Chess-1.0.AppImage";
  auto precious = root_ / "precious";
  std::ofstream(precious) << "keep";
  fs::create_symlink(precious, copy);
  upload("Kovra-Chess-1.0.AppImage", "new program");
  ASSERT_TRUE(install());
  EXPECT_FALSE(fs::is_symlink(copy));
  EXPECT_EQ(read_file(copy), "new program");
  EXPECT_EQ(mode_of(copy), 0755u);
  EXPECT_EQ(read_file(precious), "keep");
  EXPECT_EQ(mode_of(precious), 0644u);

  // A copy that cannot be put in place leaves the destination as it was and no temporary file.
  auto folder_named = apps() / "Kovra-Go.AppImage";
  fs::create_directory(folder_named);
  std::ofstream(folder_named / "inside") << "x";
  upload("Kovra-Go.AppImage", "program");
  auto failed = install();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(folder_named / "inside"), "x");
  EXPECT_TRUE(fs::exists(claimed_));  // the upload is kept
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(apps())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Kovra-Chess-1.0.AppImage", "Kovra-Go.AppImage"}));
}

}  // namespace
