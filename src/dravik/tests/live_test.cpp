// The app-store commands through the real command channel in a real window.
#include "dravik/commands.h"

#include "../../main/slots/tests/live_app.h"
#include "../../main/slots/tests/stand_ins.h"
#include "../../main/slots/tests/temp_folder.h"
#include "slots/commands.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kovra::testing;

std::map<std::string, Route> dravik_routes() {
  return {{"kovra_dravik_begin", {kovra::kovra_dravik_begin, {}}},
          {"kovra_dravik_chunk", {kovra::kovra_dravik_chunk, {}}},
          {"kovra_dravik_cancel", {kovra::kovra_dravik_cancel, {}}},
          {"kovra_dravik_install", {{}, kovra::kovra_dravik_install}},
          {"kovra_dravik_installed", {{}, kovra::kovra_dravik_installed}},
          {"kovra_dravik_launch", {kovra::kovra_dravik_launch, {}}}};
}

class DravikLive : public TempFolderTest {
 protected:
  DravikLive() : TempFolderTest("store-live", Env::tmpdir_and_home) {}
};

// The page uploads as the installer bridge does: begin, then base64 chunks.
constexpr const char* kUpload = R"(
  const upload = async (filename, text, total) => {
    await I.invoke('kovra_dravik_begin', {filename, total: total ?? null});
    for (let i = 0; i < text.length; i += 7) await I.invoke('kovra_dravik_chunk', {data: btoa(text.slice(i, i + 7))});
  };
)";

TEST_F(DravikLive, AppImageIsInstalledListedAndLaunched) {
  auto marker = root_ / "launched";
  std::string program = "#!/bin/sh\ntouch '" + marker.native() + "'\n";
  Json r = run_page(std::string(kUpload) + R"(
    const out = {};
    out.empty = await settle(I.invoke('kovra_dravik_install', {}));
    await upload('Kovra-Chess-1.4.2-x86_64.AppImage', )" + Json(program).dump() + R"();
    out.installed = await settle(I.invoke('kovra_dravik_install', {kind: null}));
    out.again = await settle(I.invoke('kovra_dravik_install', {}));
    out.list = await settle(I.invoke('kovra_dravik_installed', {}));
    out.launch = await settle(I.invoke('kovra_dravik_launch', {path: '"' + out.installed.ok.path + '"'}));
    out.foreign = await settle(I.invoke('kovra_dravik_launch', {path: '/usr/bin/true'}));
    out.missing = await settle(I.invoke('kovra_dravik_launch', {path: '/nowhere/kovra'}));
    await I.invoke('done', out);
  )", dravik_routes());
  auto copy = root_ / "home/Applications/Kovra-Chess-1.4.2-x86_64.AppImage";
  EXPECT_EQ(r["empty"]["err"], "no download in progress");
  EXPECT_EQ(r["installed"]["ok"], (Json{{"exit", 0}, {"path", copy.native()}})) << r.dump();
  EXPECT_EQ(r["again"]["err"], "no download in progress");
  EXPECT_EQ(r["list"]["ok"], Json::parse(R"([{"key":"Kovra-Chess-1.4.2-x86_64.AppImage","location":")" +
                                         copy.native() +
                                         R"(","name":"Kovra-Chess-1.4.2-x86_64","version":"1.4.2"}])"));
  EXPECT_EQ(r["launch"], Json::parse(R"({"ok":null})"));
  EXPECT_EQ(r["foreign"]["err"], "not a Kovra program");
  EXPECT_EQ(r["missing"]["err"], "not installed");
  struct stat st;
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_empty(root_ / "kovra-dravik"));
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(DravikLive, DebianPackageReachesPkexecAndItsCodeComesBack) {
  StandIns stand_ins;
  stand_ins.add("pkexec", 3);
  Json r = run_page(std::string(kUpload) + R"(
    const out = {};
    await upload('kovra-tool_1.0_amd64.deb', '!<arch>\npackage bytes', 21);
    out.deb = await settle(I.invoke('kovra_dravik_install', {}));
    await upload('short.deb', 'abc', 10);
    out.short = await settle(I.invoke('kovra_dravik_install', {kind: 'deb'}));
    await upload('dropped.deb', 'abc');
    out.cancel = await settle(I.invoke('kovra_dravik_cancel', {}));
    out.cancelAgain = await settle(I.invoke('kovra_dravik_cancel', {}));
    out.bad = await settle(I.invoke('kovra_dravik_begin', {filename: 'notes.txt'}));
    await I.invoke('done', out);
  )", dravik_routes());
  EXPECT_EQ(r["deb"]["ok"], Json::parse(R"({"exit":3})")) << r.dump();
  auto calls = stand_ins.calls("pkexec");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 4u);
  EXPECT_EQ((std::vector<std::string>(calls[0].begin(), calls[0].begin() + 3)),
            (std::vector<std::string>{"apt-get", "install", "-y"}));
  // The package went to apt-get from a folder of its own, and both are gone.
  fs::path path = calls[0][3];
  EXPECT_EQ(path.filename(), "kovra-tool_1.0_amd64.deb");
  EXPECT_EQ(path.parent_path().parent_path(), root_ / "kovra-dravik");
  EXPECT_FALSE(fs::exists(path.parent_path()));
  EXPECT_EQ(r["short"]["err"], "incomplete download");
  EXPECT_EQ(r["cancel"], Json::parse(R"({"ok":null})"));
  EXPECT_EQ(r["cancelAgain"], Json::parse(R"({"ok":null})"));
  EXPECT_EQ(r["bad"]["err"], "unsupported installer kind");
  EXPECT_TRUE(fs::is_empty(root_ / "kovra-dravik"));
}

}  // namespace
