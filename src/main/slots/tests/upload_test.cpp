#include "slots/upload.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kovra::append_chunk;
using kovra::begin_upload;
using kovra::cancel_upload;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Each test gets its own TMPDIR.
class Upload : public kovra::testing::TempFolderTest {
 protected:
  Upload() : TempFolderTest("kovra-slots") {}
};

TEST_F(Upload, BeginMakesAPrivateFolderAndAnEmptyFile) {
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "..\\..\\My App.AppImage", 10);
  ASSERT_TRUE(path) << path.error();
  fs::path expected = root_ / "kovra-dravik" / "MyApp.AppImage";
  EXPECT_EQ(path.value(), expected.native());
  EXPECT_EQ(mode_of(root_ / "kovra-dravik"), 0700u);
  EXPECT_TRUE(fs::is_regular_file(expected));
  EXPECT_EQ(fs::file_size(expected), 0u);
  auto content = *slot.locked([](auto& c) { return *c; });
  EXPECT_EQ(content.path, expected.native());
  EXPECT_EQ(content.total, 10u);
  EXPECT_EQ(content.received, 0u);
}

TEST_F(Upload, NameErrorsTouchNothing) {
  kovra::UpdateSlot slot;
  EXPECT_EQ(begin_upload(slot, "notes.txt", std::nullopt).error(), "unsupported installer kind");
  EXPECT_EQ(begin_upload(slot, "dir/", std::nullopt).error(), "bad installer name");
  EXPECT_FALSE(fs::exists(root_ / "kovra-update"));
  EXPECT_FALSE(*slot.locked([](auto& c) { return c.has_value(); }));
}

TEST_F(Upload, ChunksAppendAndCount) {
  kovra::UpdateSlot slot;
  auto path = begin_upload(slot, "Setup.exe", std::nullopt).value();
  auto first = append_chunk(slot, "aGVs\nbG8g");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value().received, 6u);
  auto empty = append_chunk(slot, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().received, 6u);
  EXPECT_EQ(append_chunk(slot, "d29ybGQ=").value().received, 11u);
  EXPECT_EQ(read_file(path), "hello world");

  EXPECT_EQ(append_chunk(slot, "d29y-").error(), "bad base64");
  EXPECT_EQ(read_file(path), "hello world");
}

TEST_F(Upload, ChunkWithoutBeginDecodesFirst) {
  kovra::InstallerSlot slot;
  EXPECT_EQ(append_chunk(slot, "aGk=").error(), "no download in progress");
  EXPECT_EQ(append_chunk(slot, "a_k=").error(), "bad base64");
}

TEST_F(Upload, DeletedFileIsNotMadeAgain) {
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "a.deb", std::nullopt).value();
  ASSERT_EQ(append_chunk(slot, "aGk=").value().received, 2u);
  fs::remove(path);
  EXPECT_EQ(append_chunk(slot, "aGk=").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(slot.locked([](auto& c) { return c->received; }).value(), 2u);
}

TEST_F(Upload, SecondBeginRepointsTheSlot) {
  kovra::InstallerSlot slot;
  auto first = begin_upload(slot, "a.deb", std::nullopt).value();
  append_chunk(slot, "aGk=");
  auto second = begin_upload(slot, "b.deb", 5).value();
  EXPECT_EQ(read_file(first), "hi");
  auto content = *slot.locked([](auto& c) { return *c; });
  EXPECT_EQ(content.path, second);
  EXPECT_EQ(content.received, 0u);
  EXPECT_EQ(content.total, 5u);

  append_chunk(slot, "aGk=");
  begin_upload(slot, "b.deb", std::nullopt);
  EXPECT_EQ(read_file(second), "");
}

TEST_F(Upload, CancelDeletesAndIsIdempotent) {
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "a.deb", std::nullopt).value();
  EXPECT_TRUE(cancel_upload(slot));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(*slot.locked([](auto& c) { return c.has_value(); }));
  EXPECT_TRUE(cancel_upload(slot));
}

TEST_F(Upload, PoisonedSlotRefusesEveryCommand) {
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "a.deb", std::nullopt).value();
  EXPECT_THROW(slot.locked([](auto&) { throw std::runtime_error("x"); }), std::runtime_error);

  EXPECT_EQ(begin_upload(slot, "b.deb", std::nullopt).error(), "state poisoned");
  EXPECT_TRUE(fs::exists(root_ / "kovra-dravik" / "b.deb"));  // made before the lock
  EXPECT_EQ(append_chunk(slot, "aGk=").error(), "state poisoned");
  EXPECT_EQ(cancel_upload(slot).error(), "state poisoned");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(read_file(path), "");
}

TEST_F(Upload, EmptyTmpdirIsTheWorkingFolderAndParentsAreMade) {
  kovra::UpdateSlot slot;
  auto cwd = fs::current_path();
  fs::current_path(root_);
  ::setenv("TMPDIR", "", 1);
  auto relative = begin_upload(slot, "a.deb", std::nullopt);
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative.value(), "kovra-update/a.deb");
  EXPECT_TRUE(fs::exists(root_ / "kovra-update" / "a.deb"));

  ::setenv("TMPDIR", (root_ / "x" / "y/").c_str(), 1);
  auto nested = begin_upload(slot, "a.deb", std::nullopt);
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested.value(), (root_ / "x" / "y" / "kovra-update" / "a.deb").native());
}

TEST_F(Upload, ParentThatIsAFileAnswersTheSystemText) {
  kovra::UpdateSlot slot;
  std::ofstream(root_ / "file") << "x";
  ::setenv("TMPDIR", (root_ / "file").c_str(), 1);
  EXPECT_EQ(begin_upload(slot, "a.deb", std::nullopt).error(), "Not a directory (os error 20)");
}

// Another user can create the slot folder in a shared temporary folder before we do.
TEST_F(Upload, SymlinkedFolderIsRefusedAndNothingIsWritten) {
  fs::path target = root_ / "elsewhere";
  fs::create_directory(target);
  fs::create_directory_symlink(target, root_ / "kovra-dravik");
  kovra::InstallerSlot slot;
  auto got = begin_upload(slot, "a.deb", std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("symbolic link"), std::string::npos) << got.error();
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_FALSE(*slot.locked([](auto& c) { return c.has_value(); }));
}

TEST_F(Upload, FolderOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  fs::path folder = root_ / "kovra-update";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  kovra::UpdateSlot slot;
  auto got = begin_upload(slot, "a.deb", std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("another user"), std::string::npos) << got.error();
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Upload, OwnFolderIsMadePrivateAndLinkedFilesAreNotFollowed) {
  fs::path folder = root_ / "kovra-update";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  std::ofstream(root_ / "victim") << "keep";
  fs::create_symlink(root_ / "victim", folder / "a.deb");

  kovra::UpdateSlot slot;
  EXPECT_EQ(begin_upload(slot, "a.deb", std::nullopt).error(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(read_file(root_ / "victim"), "keep");

  // A link swapped in after begin is not followed by the chunk either.
  ASSERT_TRUE(begin_upload(slot, "b.deb", std::nullopt));
  fs::remove(folder / "b.deb");
  fs::create_symlink(root_ / "victim", folder / "b.deb");
  EXPECT_EQ(append_chunk(slot, "aGk=").error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(root_ / "victim"), "keep");
}

}  // namespace
