/*
 * Follows an upload through its life on a real file system: begin_upload creates the file and
 * fills the slot, append_chunk decodes and adds bytes, and the two cancel calls delete the file
 * and empty the slot. Slot and disk are checked side by side, since the count and path in the one
 * must match the file on the other. Later tests plant links, foreign files and a FIFO before or
 * between the calls and expect an error or a fresh file, with nothing written elsewhere. Cases
 * that give files away need root.
 */
#include "slots/upload.h"

#include "temp_folder.h"

#include "slots/fd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kovra::append_chunk;
using kovra::begin_upload;
using kovra::cancel_upload;
using kovra::cancel_upload_of;

// A missing file also reads as "", so where that difference matters the tests check existence
// separately.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat describes a link itself, not its target. If it fails, the zeroed struct makes the answer
// 0, which matches no expected mode.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Each test gets its own TMPDIR.
class Upload : public kovra::testing::TempFolderTest {
 protected:
  // The fixture's default points TMPDIR at root_, so the slot folders appear directly below it.
  Upload() : TempFolderTest("kovra-slots") {}
};

TEST_F(Upload, BeginMakesAPrivateFolderAndAnEmptyFile) {
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "..\\..\\My App.AppImage", 10);
  ASSERT_TRUE(path) << path.error();
  // The backslash parts are dropped as folders and the space is removed, so the name cannot lead
  // out of the slot's folder.
  fs::path expected = root_ / "kovra-dravik" / "MyApp.AppImage";
  EXPECT_EQ(path.value(), expected.native());
  EXPECT_EQ(mode_of(root_ / "kovra-dravik"), 0700u);
  EXPECT_TRUE(fs::is_regular_file(expected));
  EXPECT_EQ(fs::file_size(expected), 0u);
  // Copies the content out, so that the checks below run without holding the lock.
  auto content = *slot.locked([](auto& c) { return *c; });
  EXPECT_EQ(content.path, expected.native());
  EXPECT_EQ(content.total, 10u);
  EXPECT_EQ(content.received, 0u);
}

TEST_F(Upload, NameErrorsTouchNothing) {
  kovra::UpdateSlot slot;
  EXPECT_EQ(begin_upload(slot, "notes.txt", std::nullopt).error(), "unsupported installer kind");
  EXPECT_EQ(begin_upload(slot, "dir/", std::nullopt).error(), "bad installer name");
  // The name is judged before the folder is made, so a refused name leaves neither a folder nor
  // content in the slot.
  EXPECT_FALSE(fs::exists(root_ / "kovra-update"));
  EXPECT_FALSE(*slot.locked([](auto& c) { return c.has_value(); }));
}

TEST_F(Upload, ChunksAppendAndCount) {
  kovra::UpdateSlot slot;
  auto path = begin_upload(slot, "Setup.exe", std::nullopt).value();
  auto first = append_chunk(slot, "aGVs\nbG8g");
  ASSERT_TRUE(first) << first.error();
  // The count is of decoded bytes, not of text: eight symbols and a line break give the six bytes
  // of "hello ".
  EXPECT_EQ(first.value().received, 6u);
  auto empty = append_chunk(slot, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().received, 6u);
  EXPECT_EQ(append_chunk(slot, "d29ybGQ=").value().received, 11u);
  EXPECT_EQ(read_file(path), "hello world");

  // "d29y" alone would decode to three bytes, but the bad symbol after it rejects the whole chunk
  // before anything is written.
  EXPECT_EQ(append_chunk(slot, "d29y-").error(), "bad base64");
  EXPECT_EQ(read_file(path), "hello world");
}

TEST_F(Upload, ChunkWithoutBeginDecodesFirst) {
  kovra::InstallerSlot slot;
  // Valid text reaches the slot and finds it empty. The next call has a bad symbol and reports
  // that instead, which shows that decoding comes first.
  EXPECT_EQ(append_chunk(slot, "aGk=").error(), "no download in progress");
  EXPECT_EQ(append_chunk(slot, "a_k=").error(), "bad base64");
}

TEST_F(Upload, DeletedFileIsNotMadeAgain) {
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "a.deb", std::nullopt).value();
  ASSERT_EQ(append_chunk(slot, "aGk=").value().received, 2u);
  fs::remove(path);
  // A chunk opens the existing file without creating one, so a deleted upload ends in an error
  // rather than in a file holding only its later part.
  EXPECT_EQ(append_chunk(slot, "aGk=").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path));
  // The count moves only with a successful write and still stands at the first chunk's two bytes.
  EXPECT_EQ(slot.locked([](auto& c) { return c->received; }).value(), 2u);
}

TEST_F(Upload, SecondBeginRepointsTheSlot) {
  kovra::InstallerSlot slot;
  auto first = begin_upload(slot, "a.deb", std::nullopt).value();
  append_chunk(slot, "aGk=");
  auto second = begin_upload(slot, "b.deb", 5).value();
  // Beginning anew does not delete the previous upload's file; the slot just stops pointing at it.
  EXPECT_EQ(read_file(first), "hi");
  auto content = *slot.locked([](auto& c) { return *c; });
  EXPECT_EQ(content.path, second);
  EXPECT_EQ(content.received, 0u);
  EXPECT_EQ(content.total, 5u);

  append_chunk(slot, "aGk=");
  begin_upload(slot, "b.deb", std::nullopt);
  // Beginning again under the same name does replace the file, so the two bytes written before are
  // gone.
  EXPECT_EQ(read_file(second), "");
}

TEST_F(Upload, CancelDeletesAndIsIdempotent) {
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "a.deb", std::nullopt).value();
  EXPECT_TRUE(cancel_upload(slot));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(*slot.locked([](auto& c) { return c.has_value(); }));
  // With the slot already empty there is nothing to delete, and that counts as success.
  EXPECT_TRUE(cancel_upload(slot));
}

// Cancelling for whoever began an upload: only their own upload goes, and only while it is still
// the slot's.
TEST_F(Upload, CancelForItsOwnerTakesOnlyTheirUpload) {
  kovra::InstallerSlot slot;
  // The last argument, 7, marks who began the upload, and chunks must bring the same number.
  auto theirs = begin_upload(slot, "a.deb", 10, 7).value();
  append_chunk(slot, "aGk=", 7);
  EXPECT_EQ(slot.locked([](auto& c) { return c->begun_by; }), 7u);
  EXPECT_FALSE(cancel_upload_of(slot, 8).value());
  EXPECT_FALSE(cancel_upload_of(slot, 0).value());  // 0 is no one, not the upload without owner
  EXPECT_EQ(read_file(theirs), "hi");

  EXPECT_TRUE(cancel_upload_of(slot, 7).value());
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_FALSE(*slot.locked([](auto& c) { return c.has_value(); }));
  // The answer tells whether something was cancelled; with the upload gone it is false, though not
  // an error.
  EXPECT_FALSE(cancel_upload_of(slot, 7).value());

  // Begun since by another: it stays, whatever the first one's owner does.
  begin_upload(slot, "b.deb", std::nullopt, 7);
  // Owner 9 has taken over the slot, so a late cancel for 7 must not reach this file.
  auto later = begin_upload(slot, "c.deb", std::nullopt, 9).value();
  EXPECT_FALSE(cancel_upload_of(slot, 7).value());
  EXPECT_TRUE(fs::exists(later));
  EXPECT_EQ(append_chunk(slot, "aGk=", 9).value().received, 2u);

  // Without an owner: never someone's to cancel.
  auto nobodys = begin_upload(slot, "d.deb", std::nullopt).value();
  EXPECT_FALSE(cancel_upload_of(slot, 0).value());
  EXPECT_TRUE(fs::exists(nobodys));
}

// Two windows share the one app-store slot: once one has begun, the other's chunks and cancel
// find no upload and leave it alone; an upload begun by no one in particular is anyone's.
TEST_F(Upload, OnlyWhoBeganAnUploadGoesOnWithIt) {
  struct Case {
    kovra::UploadOwner begun_by, caller;
    bool may;
  };
  // An upload begun by 7 takes only 7, and a caller of 0 is no master key. One begun by 0 takes
  // callers 0 and 8 alike.
  for (auto [begun_by, caller, may] : {Case{7, 7, true}, Case{7, 8, false}, Case{7, 0, false},
                                       Case{0, 0, true}, Case{0, 8, true}}) {
    SCOPED_TRACE(testing::Message() << "begun by " << begun_by << ", called by " << caller);
    kovra::InstallerSlot slot;
    auto path = begin_upload(slot, "a.deb", std::nullopt, begun_by).value();
    auto chunk = append_chunk(slot, "aGk=", caller);
    EXPECT_EQ(static_cast<bool>(chunk), may);
    if (!may) {
      EXPECT_EQ(chunk.error(), "no download in progress");
    }
    // This cancel answers success even when the upload belongs to someone else, so only the file
    // and the slot show whether it did anything.
    EXPECT_TRUE(cancel_upload(slot, caller));
    EXPECT_EQ(fs::exists(path), !may);
    EXPECT_EQ(*slot.locked([](auto& c) { return c.has_value(); }), !may);
    if (!may) {
      // The refused chunk must not have reached the file either.
      EXPECT_EQ(read_file(path), "");
    }
  }
}

TEST_F(Upload, PoisonedSlotRefusesEveryCommand) {
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "a.deb", std::nullopt).value();
  // An exception that leaves a section poisons the slot, and every call below has to report it.
  EXPECT_THROW(slot.locked([](auto&) { throw std::runtime_error("x"); }), std::runtime_error);

  EXPECT_EQ(begin_upload(slot, "b.deb", std::nullopt).error(), "state poisoned");
  EXPECT_TRUE(fs::exists(root_ / "kovra-dravik" / "b.deb"));  // made before the lock
  EXPECT_EQ(append_chunk(slot, "aGk=").error(), "state poisoned");
  EXPECT_EQ(cancel_upload(slot).error(), "state poisoned");
  EXPECT_EQ(cancel_upload_of(slot, 1).error(), "state poisoned");
  // Neither the refused chunk nor the refused cancels touched the file of the first upload.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(read_file(path), "");
}

TEST_F(Upload, EmptyTmpdirIsTheWorkingFolderAndParentsAreMade) {
  kovra::UpdateSlot slot;
  auto cwd = fs::current_path();
  // An empty TMPDIR makes the path relative, so the working folder is moved into the private one
  // to keep the files there.
  fs::current_path(root_);
  ::setenv("TMPDIR", "", 1);
  auto relative = begin_upload(slot, "a.deb", std::nullopt);
  // Put back before the first ASSERT, which may leave the test early; the working folder would
  // otherwise stay inside a folder about to be removed.
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative.value(), "kovra-update/a.deb");
  EXPECT_TRUE(fs::exists(root_ / "kovra-update" / "a.deb"));

  ::setenv("TMPDIR", (root_ / "x" / "y/").c_str(), 1);
  auto nested = begin_upload(slot, "a.deb", std::nullopt);
  ASSERT_TRUE(nested) << nested.error();
  // Neither "x" nor "y" existed, so begin makes the whole chain, and the trailing slash of TMPDIR
  // is not doubled in the answer.
  EXPECT_EQ(nested.value(), (root_ / "x" / "y" / "kovra-update" / "a.deb").native());
}

TEST_F(Upload, ParentThatIsAFileAnswersTheSystemText) {
  kovra::UpdateSlot slot;
  std::ofstream(root_ / "file") << "x";
  ::setenv("TMPDIR", (root_ / "file").c_str(), 1);
  // A folder cannot be made below a regular file, and the system's own reason reaches the caller.
  EXPECT_EQ(begin_upload(slot, "a.deb", std::nullopt).error(), "Not a directory (os error 20)");
}

// Another user can create the slot folder in a shared temporary folder before we do.
TEST_F(Upload, SymlinkedFolderIsRefusedAndNothingIsWritten) {
  fs::path target = root_ / "elsewhere";
  fs::create_directory(target);
  // The link leads to a folder of ours, so ownership alone would not give it away; it has to be
  // refused for being a link.
  fs::create_directory_symlink(target, root_ / "kovra-dravik");
  kovra::InstallerSlot slot;
  auto got = begin_upload(slot, "a.deb", std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("symbolic link"), std::string::npos) << got.error();
  EXPECT_TRUE(fs::is_empty(target));
  // The refusal comes before the slot is filled, so later chunks find no upload.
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
  // The owner is checked even though root could write there regardless.
  EXPECT_NE(got.error().find("another user"), std::string::npos) << got.error();
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Upload, OwnLooseFolderIsMadePrivate) {
  fs::path folder = root_ / "kovra-update";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  kovra::UpdateSlot slot;
  ASSERT_TRUE(begin_upload(slot, "a.deb", std::nullopt));
  // A folder that is ours but open to everyone is tightened rather than refused.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "a.deb"), 0600u);
}

// Whatever stands under the upload's name before begin is replaced by a new file of ours, and
// nothing it leads to is written.
TEST_F(Upload, BeginNeverWritesThroughWhatWasPlanted) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
  };
  const Case cases[] = {
      {"a file of another user", [](const fs::path& at, const fs::path&) {
         std::ofstream(at) << "planted";
         ::chmod(at.c_str(), 0666);
         // Only root can give the file away. For others this case still covers a file of ours that
         // everyone may write.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         }
       }},
      {"a file of ours", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "planted"; }},
      {"a hard link", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }},
      {"a symbolic link", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
      {"a dangling symbolic link", [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim.native() + "-new", at);
       }},
  };
  fs::path folder = root_ / "kovra-dravik";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path victim = root_ / "precious";
    std::ofstream(victim) << "keep";
    fs::path at = folder / "pkg.deb";
    c.plant(at, victim);
    // What a planted file holds, read afterwards through a descriptor that keeps it alive.
    kovra::Fd planted(::open(at.c_str(), O_RDONLY | O_NOFOLLOW));
    // Reading by name follows a symbolic link, but O_NOFOLLOW left no descriptor in that case, so
    // these bytes are compared only for regular files.
    std::string planted_bytes = read_file(at);

    kovra::InstallerSlot slot;
    auto path = begin_upload(slot, "pkg.deb", std::nullopt);
    ASSERT_TRUE(path) << path.error();
    ASSERT_TRUE(append_chunk(slot, "aGk="));
    struct stat after;
    // lstat makes a surviving link show up as a link instead of passing for its target.
    ASSERT_EQ(::lstat(at.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    if (planted.get() >= 0) {
      char bytes[64] = {};
      ssize_t n = ::pread(planted.get(), bytes, sizeof bytes, 0);
      // The planted file still holds its old bytes, so begin neither emptied nor reused it but put
      // a new file in its place.
      EXPECT_EQ(std::string(bytes, n > 0 ? n : 0), planted_bytes);
    }
    EXPECT_EQ(after.st_uid, ::geteuid());
    // A single link shows that the new file shares nothing with the hard-linked victim.
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(at), "hi");
    EXPECT_EQ(read_file(victim), "keep");
    // Creating through the dangling link would have made this file.
    EXPECT_FALSE(fs::exists(victim.native() + "-new"));
    // Both names are used again, and making a link in the next case would fail if one still stood
    // there.
    fs::remove(at);
    fs::remove(victim);
  }
}

// Every chunk writes only to the file that begin created: a file swapped in under the name, or a
// second name given to it, is refused and nothing is written.
TEST_F(Upload, ChunkWritesOnlyToTheFileBegun) {
  struct Case {
    // Each case lets begin and one chunk succeed, then changes what stands at the path before the
    // second chunk.
    const char* what;
    std::function<void(const fs::path& at, const fs::path& victim)> meddle;
    std::string error;  // after the upload file's path
    bool needs_root = false;
  };
  const Case cases[] = {
      {"replaced by a symbolic link",
       [](const fs::path& at, const fs::path& victim) { fs::remove(at); fs::create_symlink(victim, at); },
       " is a symbolic link"},
      {"swapped for another file of ours",
       [](const fs::path& at, const fs::path&) { fs::rename(at, at.native() + ".old"); std::ofstream(at) << "other"; },
       " is not the file that was begun"},
      {"replaced by a hard link",
       [](const fs::path& at, const fs::path& victim) { fs::remove(at); fs::create_hard_link(victim, at); },
       " has another name (a hard link)"},
      {"given a second name",
       [](const fs::path& at, const fs::path& victim) { fs::remove(victim); fs::create_hard_link(at, victim); },
       " has another name (a hard link)"},
      {"given away", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0); },
       " belongs to another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::path victim = root_ / "precious";
    std::ofstream(victim) << "keep";
    kovra::InstallerSlot slot;
    auto begun = begin_upload(slot, "pkg.deb", std::nullopt);
    ASSERT_TRUE(begun) << begun.error();
    std::string path = begun.value();
    ASSERT_TRUE(append_chunk(slot, "aGk="));
    c.meddle(path, victim);
    // Read after the meddling because one case turns the victim into a second name of the upload,
    // which then holds "hi" instead of "keep".
    std::string victim_before = read_file(victim);
    auto refused = append_chunk(slot, "aGk=");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unsafe upload file: " + path + c.error);
    EXPECT_EQ(read_file(victim), victim_before);
    // The count stays at the first chunk's two bytes, so a refused chunk is not counted.
    EXPECT_EQ(slot.locked([](auto& c) { return c->received; }).value(), 2u);
    fs::remove_all(path);
    // Only the swapped case leaves an ".old" file; removing a name that does not exist is no error
    // here.
    fs::remove(path + ".old");
    fs::remove(victim);
  }

  // A FIFO under the name neither stalls the chunk nor takes its bytes.
  kovra::InstallerSlot slot;
  auto path = begin_upload(slot, "pkg.deb", std::nullopt).value();
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for writing without blocking fails at once with error 6 when no one is reading,
  // so the answer is the system's text and not a refusal of the type.
  EXPECT_EQ(append_chunk(slot, "aGk=").error(), "No such device or address (os error 6)");
}

}  // namespace
