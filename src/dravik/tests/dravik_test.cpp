#include "dravik/dravik.h"

#include "../../main/slots/tests/stand_ins.h"
#include "../../main/slots/tests/temp_folder.h"
#include "slots/upload.h"

#include <kovra/build_settings.h>

#include <gtest/gtest.h>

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
  Result install(const std::string& kind = "") {
    auto taken = kovra::take_complete_upload(slot_);
    if (!taken) return kovra::Error{taken.error()};
    return kovra::dravik_install_job(taken.value().path, kind);
  }
  kovra::InstallerSlot slot_;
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

  auto path = upload("setup.exe", "x");
  EXPECT_EQ(install("deb").error(), "unknown package kind");
  EXPECT_TRUE(fs::exists(path));
  path = upload("setup.msi", "x");
  EXPECT_EQ(install("appimagex").error(), "unknown package kind");
}

TEST_F(Dravik, AppImageNeedsAHomeAndAFolder) {
  ::unsetenv("HOME");
  auto path = upload("a.AppImage", "x");
  EXPECT_EQ(install().error(), "no home");
  EXPECT_TRUE(fs::exists(path));

  ::setenv("HOME", home().c_str(), 1);
  std::ofstream(apps()) << "a file";
  path = upload("a.AppImage", "x");
  EXPECT_EQ(install().error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::exists(path));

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
  auto path = upload("tool_1.0_amd64.deb", "!<arch>");
  auto outcome = install();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome.value().dump(), R"({"exit":0})");
  EXPECT_EQ(stand_ins.calls("pkexec"),
            (std::vector<std::vector<std::string>>{{"apt-get", "install", "-y", path}}));
  EXPECT_FALSE(fs::exists(path));

  // A refused authorisation is an answer, not an error; the upload goes all the same.
  stand_ins.add("pkexec", 126);
  path = upload("tool.DEB", "!<arch>");
  EXPECT_EQ(install().value().dump(), R"({"exit":126})");
  EXPECT_FALSE(fs::exists(path));

  stand_ins.add("pkexec", 0, "kill -TERM $$");
  upload("tool.deb", "!<arch>");
  EXPECT_EQ(install().value().dump(), R"({"exit":-1})");
}

TEST_F(Dravik, DebianPackageWithoutPkexecIsKept) {
  StandIns stand_ins(false);
  auto path = upload("tool.deb", "!<arch>");
  EXPECT_EQ(install().error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(path));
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

}  // namespace
