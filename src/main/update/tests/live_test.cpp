// Self-update through the real command channel in a real window.
#include "update/commands.h"

#include "../../slots/tests/live_app.h"
#include "../../slots/tests/stand_ins.h"
#include "slots/commands.h"
#include "test_support.h"

#include <chrono>

namespace {

using namespace kovra::testing;
using Clock = std::chrono::steady_clock;

std::map<std::string, Route> update_routes() {
  return {{"kovra_update_begin", {kovra::kovra_update_begin, {}}},
          {"kovra_update_chunk", {kovra::kovra_update_chunk, {}}},
          {"kovra_update_install", {kovra::kovra_update_install, {}}}};
}

class UpdateLive : public TempDirTest {};

TEST_F(UpdateLive, UploadReportsProgressToThePage) {
  Json r = run_page(R"(
    const events = [];
    await I.event.listen('kovra://update-progress', (e) => events.push(e.payload));
    const out = {};
    out.early = await settle(I.invoke('kovra_update_chunk', {data: 'aGk='}));
    out.badTotal = await settle(I.invoke('kovra_update_begin', {filename: 'a.exe', total: -1}));
    out.path = await settle(I.invoke('kovra_update_begin', {filename: 'C:\\x\\Setup 2.exe', total: 8}));
    out.first = await settle(I.invoke('kovra_update_chunk', {data: btoa('abc')}));
    out.second = await settle(I.invoke('kovra_update_chunk', {data: btoa('defgh')}));
    out.bad = await settle(I.invoke('kovra_update_chunk', {data: 'a_b'}));
    out.noData = await settle(I.invoke('kovra_update_chunk', {}));
    await new Promise(done => setTimeout(done, 200));
    out.events = events;
    await I.invoke('done', out);
  )", update_routes());
  EXPECT_EQ(r["early"]["err"], "no download in progress");
  EXPECT_TRUE(r["badTotal"].contains("err")) << r.dump();
  EXPECT_FALSE(fs::exists(root_ / "kovra-update" / "a.exe"));
  EXPECT_EQ(r["path"]["ok"], (root_ / "kovra-update" / "Setup2.exe").native());
  EXPECT_EQ(r["first"]["ok"], 3);
  EXPECT_EQ(r["second"]["ok"], 8);
  EXPECT_EQ(r["bad"]["err"], "bad base64");
  EXPECT_TRUE(r["noData"]["err"].get<std::string>().find("data") != std::string::npos) << r.dump();
  EXPECT_EQ(r["events"], Json::parse(R"([{"received":3,"total":8,"percent":38},
                                          {"received":8,"total":8,"percent":100}])"));
  EXPECT_EQ(read_file(root_ / "kovra-update" / "Setup2.exe"), "abcdefgh");
}

TEST_F(UpdateLive, SignedInstallerStartsAndTheAppExitsSoonAfter) {
  if (!have_signing_key()) GTEST_SKIP() << "the build was given its own publisher key";
  auto marker = root_ / "installer-ran";
  auto installer = root_ / "source";
  write_file(installer, "#!/bin/sh\ntouch '" + marker.native() + "'\nexit 0\n");
  ASSERT_TRUE(sign(installer));
  std::string payload = base64(read_file(installer));

  Json notes = Json::array();
  Clock::time_point answered;
  auto routes = update_routes();
  routes["note"] = {[&](wshell::Call& call) {
                      notes.push_back(call.args());
                      answered = Clock::now();
                      call.resolve(nullptr);
                    }, {}};
  auto started = Clock::now();
  run_page(R"(
    const out = {};
    out.empty = await settle(I.invoke('kovra_update_install', {}));
    await I.invoke('kovra_update_begin', {filename: 'Kovra-2.0-x86_64.AppImage', total: 999});
    await I.invoke('kovra_update_chunk', {data: ')" + payload + R"('});
    out.mismatch = await settle(I.invoke('kovra_update_install', {}));
    await I.invoke('kovra_update_begin', {filename: 'Kovra-2.0-x86_64.AppImage'});
    out.incomplete = await settle(I.invoke('kovra_update_install', {}));
    await I.invoke('kovra_update_chunk', {data: ')" + payload + R"('});
    out.installed = await settle(I.invoke('kovra_update_install', {}));
    await I.invoke('note', out);
  )", routes);
  auto ended = Clock::now();
  ASSERT_EQ(notes.size(), 1u);
  const Json& out = notes[0];
  EXPECT_EQ(out["empty"]["err"], "no download in progress");
  EXPECT_EQ(out["mismatch"]["err"], "size mismatch");
  EXPECT_EQ(out["incomplete"]["err"], "incomplete download");
  fs::path path = out["installed"]["ok"].get<std::string>();
  EXPECT_EQ(path.filename(), "Kovra-2.0-x86_64.AppImage");
  EXPECT_EQ(path.parent_path().parent_path(), root_ / "kovra-update");
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(path));  // self-update uploads stay
  // The app ends by itself (the page never calls "done"), about 900 ms after the answer.
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(ended - answered).count();
  EXPECT_GE(after, 850);
  EXPECT_LT(after, 5000);
  (void)started;
}

TEST_F(UpdateLive, RefusedInstallerStartsNothingAndTheAppKeepsRunning) {
  if (!have_signing_key()) GTEST_SKIP() << "the build was given its own publisher key";
  StandIns stand_ins;
  stand_ins.add("xdg-open");
  auto installer = root_ / "source";
  write_file(installer, "!<arch>\nsome package");
  std::string unsigned_payload = base64(read_file(installer));
  ASSERT_TRUE(sign(installer));
  std::string tampered = read_file(installer);
  tampered[10] ^= 1;
  Json r = run_page(R"(
    const out = {};
    await I.invoke('kovra_update_begin', {filename: 'kovra.deb'});
    await I.invoke('kovra_update_chunk', {data: ')" + unsigned_payload + R"('});
    out.unsigned = await settle(I.invoke('kovra_update_install', {}));
    await I.invoke('kovra_update_begin', {filename: 'kovra.deb'});
    await I.invoke('kovra_update_chunk', {data: ')" + base64(tampered) + R"('});
    out.tampered = await settle(I.invoke('kovra_update_install', {}));
    await new Promise(done => setTimeout(done, 1500));  // past the delayed exit, had there been one
    await I.invoke('done', out);
  )", update_routes());
  EXPECT_EQ(r["unsigned"]["err"], "installer failed its signature check: not signed");
  EXPECT_EQ(r["tampered"]["err"],
            "installer failed its signature check: the signature does not match the publisher key");
  EXPECT_TRUE(stand_ins.calls("xdg-open").empty());
}

}  // namespace
