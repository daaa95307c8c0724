#include "update/installer_signature.h"

#include "test_support.h"

#include <kovra/build_settings.h>

namespace {

using namespace kovra::testing;
using kovra::verify_installer;
constexpr auto kKey = kovra::settings::publisher_key_hex;
const std::string kRefused = "installer failed its signature check: ";

class Signature : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!have_signing_key()) GTEST_SKIP() << "the build was given its own publisher key";
  }
};

TEST_F(Signature, SignedVerifiesAndAnyChangeIsRefused) {
  auto file = root_ / "Tool.AppImage";
  write_file(file, "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(verify_installer(file, kKey).error(), kRefused + "not signed");
  ASSERT_TRUE(sign(file));
  EXPECT_EQ(fs::file_size(file), 17 + kovra::kSignatureBlockSize);
  ASSERT_TRUE(verify_installer(file, kKey)) << verify_installer(file, kKey).error();

  // Signing again replaces the signature rather than stacking a second one.
  ASSERT_TRUE(sign(file));
  EXPECT_EQ(fs::file_size(file), 17 + kovra::kSignatureBlockSize);
  EXPECT_TRUE(verify_installer(file, kKey));

  const std::string signed_bytes = read_file(file);
  // Content, signature, mark.
  const std::size_t spots[] = {0, 10, 16, 17 + 70, signed_bytes.size() - 17, signed_bytes.size() - 1};
  for (std::size_t at : spots) {
    std::string bytes = signed_bytes;
    bytes[at] ^= 0x01;
    write_file(file, bytes);
    EXPECT_EQ(verify_installer(file, kKey).error(),
              kRefused + (at + 16 >= bytes.size() ? "not signed" : "the signature does not match the publisher key"))
        << at;
  }
  write_file(file, signed_bytes + "x");  // bytes added after the block
  EXPECT_EQ(verify_installer(file, kKey).error(), kRefused + "not signed");
}

TEST_F(Signature, OtherKeysAndBadSettingsAreRefused) {
  auto other = root_ / "other.pem";
  ASSERT_EQ(kovra::run_process({"openssl", "genpkey", "-algorithm", "ed25519", "-out", other.native()},
                               kovra::Output::discard).value(), 0);
  auto file = root_ / "setup.exe";
  write_file(file, "MZ payload");
  ASSERT_TRUE(sign(file, other.native()));
  EXPECT_EQ(verify_installer(file, kKey).error(), kRefused + "the signature does not match the publisher key");

  ASSERT_TRUE(sign(file));
  EXPECT_TRUE(verify_installer(file, kKey));
  const std::string bad_keys[] = {"", "00", std::string(64, 'g'), std::string(kKey.substr(2)) + "zz"};
  for (const auto& bad : bad_keys)
    EXPECT_EQ(verify_installer(file, bad).error(), kRefused + "this build has no valid publisher key");

  EXPECT_EQ(verify_installer((root_ / "gone.exe").native(), kKey).error(),
            kRefused + "No such file or directory (os error 2)");
  write_file(file, "");
  EXPECT_EQ(verify_installer(file, kKey).error(), kRefused + "not signed");
}

TEST_F(Signature, ToolPrintsThePublicHalfAsTheBuildSettingWantsIt) {
  auto printed = root_ / "public";
  std::string command = std::string(KOVRA_SIGN_TOOL) + " --public-key '" + KOVRA_TEST_SIGNING_KEY + "' > '" +
                        printed.native() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(printed), std::string(kKey) + "\n");

  auto file = root_ / "a.deb";
  write_file(file, "x");
  write_file(root_ / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\n");
  EXPECT_FALSE(sign(file, (root_ / "not-a-key.pem").native()));
  EXPECT_FALSE(sign(root_ / "missing.deb"));
  EXPECT_EQ(read_file(file), "x");
}

TEST_F(Signature, SignedExecutableStillRuns) {
  // A copy of a real program stands for an AppImage: an ELF runtime with its payload after it.
  auto program = root_ / "Touch.AppImage";
  fs::copy_file("/usr/bin/touch", program);
  ASSERT_TRUE(sign(program));
  ASSERT_TRUE(verify_installer(program, kKey));
  auto marker = root_ / "ran";
  EXPECT_EQ(kovra::run_process({program.native(), marker.native()}, kovra::Output::inherit).value(), 0);
  EXPECT_TRUE(fs::exists(marker));

  auto script = root_ / "Script.AppImage";
  write_file(script, "#!/bin/sh\necho ok > \"$1\"\nexit 0\n", fs::perms(0755));
  ASSERT_TRUE(sign(script));
  EXPECT_EQ(kovra::run_process({script.native(), (root_ / "out").native()}, kovra::Output::inherit).value(), 0);
  EXPECT_EQ(read_file(root_ / "out"), "ok\n");
}

TEST_F(Signature, SignedDebianPackageIsStillAPackage) {
  auto tree = root_ / "pkg";
  fs::create_directories(tree / "DEBIAN");
  fs::create_directories(tree / "usr/share/kovra-test");
  write_file(tree / "DEBIAN/control",
             "Package: kovra-test\nVersion: 1.0\nArchitecture: all\nMaintainer: Kovra <dev@kovra.test>\n"
             "Description: signature test package\n");
  write_file(tree / "usr/share/kovra-test/readme", "hello\n");
  auto deb = root_ / "kovra-test.deb";
  ASSERT_EQ(kovra::run_process({"dpkg-deb", "--root-owner-group", "--build", tree.native(), deb.native()},
                               kovra::Output::discard).value(), 0);
  ASSERT_TRUE(sign(deb));
  ASSERT_TRUE(verify_installer(deb, kKey));

  auto info = root_ / "info";
  std::string command = "dpkg-deb --info '" + deb.native() + "' > '" + info.native() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(info);
  EXPECT_NE(read_file(info).find("Package: kovra-test"), std::string::npos) << read_file(info);
  EXPECT_EQ(kovra::run_process({"dpkg-deb", "-x", deb.native(), (root_ / "x").native()},
                               kovra::Output::inherit).value(), 0);
  EXPECT_EQ(read_file(root_ / "x/usr/share/kovra-test/readme"), "hello\n");
}

}  // namespace
