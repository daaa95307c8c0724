// The remote-desktop commands through the real command channel in a real window. This build
// serves the themes panel, so every command must refuse, even with an engine and its unit at hand.
#include "remote/commands.h"

#include "../../main/slots/tests/live_app.h"
#include "../../main/slots/tests/stand_ins.h"

namespace {

using namespace kovra::testing;

TEST(RemoteLive, EveryCommandRefusesInThisBuildAfterItsArguments) {
  StandIns stand_ins;
  stand_ins.add("systemctl");
  stand_ins.add("pkexec");
  Json r = run_page(R"(
    const out = {};
    out.start = await settle(I.invoke('kovra_rd_start', {}));
    out.info = await settle(I.invoke('kovra_rd_info', {}));
    out.fresh = await settle(I.invoke('kovra_rd_new_password', {}));
    out.set = await settle(I.invoke('kovra_rd_set_password', {password: 'long enough', extra: 1}));
    out.short = await settle(I.invoke('kovra_rd_set_password', {password: 'short'}));
    out.missing = await settle(I.invoke('kovra_rd_set_password', {}));
    out.nullPassword = await settle(I.invoke('kovra_rd_set_password', {password: null}));
    out.number = await settle(I.invoke('kovra_rd_set_password', {password: 12345678}));
    await I.invoke('done', out);
  )", {{"kovra_rd_start", {{}, kovra::kovra_rd_start}},
       {"kovra_rd_info", {{}, kovra::kovra_rd_info}},
       {"kovra_rd_new_password", {{}, kovra::kovra_rd_new_password}},
       {"kovra_rd_set_password", {{}, kovra::kovra_rd_set_password}}});
  for (const char* refused : {"start", "info", "fresh", "set", "short"})
    EXPECT_EQ(r[refused], Json::parse(R"({"err":"not the remote-desktop app"})")) << refused << ": " << r.dump();
  for (const char* argument_error : {"missing", "nullPassword", "number"}) {
    ASSERT_TRUE(r[argument_error]["err"].is_string()) << r.dump();
    auto text = r[argument_error]["err"].get<std::string>();
    EXPECT_NE(text.find("password"), std::string::npos) << text;
    EXPECT_NE(text, "not the remote-desktop app");
  }
  EXPECT_TRUE(stand_ins.calls("systemctl").empty());
  EXPECT_TRUE(stand_ins.calls("pkexec").empty());
}

}  // namespace
