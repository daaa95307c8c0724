// The permission policy in a real web view: a page of the application's own content (host
// "localhost") asks for location, a camera, a microphone and notifications. The test view gets
// WebKit's mock capture devices, so that a camera request reaches the policy at all.
#include "webview_policy.h"

#include "slots/tests/live_app.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace {

using namespace kovra::testing;

// "policy" {host?}: applies the main window's media settings and permission policy, then answers.
Route policy_route() {
  return {[](wshell::Call& call) {
            std::optional<std::string> host;
            if (call.args().contains("host")) host = call.args()["host"].get<std::string>();
            auto window = call.window();
            ASSERT_TRUE(window.ok());
            auto held = std::make_shared<wshell::Call>(std::move(call));
            auto posted = window.value().with_webview([host, held](WebKitWebView* view) {
              webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
              kovra::enable_media_settings(view);
              kovra::connect_permission_handler(view, host);
              held->resolve(nullptr);
            });
            ASSERT_TRUE(posted.ok());
          },
          {}};
}

const char* asks = R"(
    const out = {};
    await I.invoke('policy', HOST);
    out.geo = await new Promise(r => navigator.geolocation.getCurrentPosition(
        () => r('position'), e => r(e.code === e.PERMISSION_DENIED ? 'denied' : 'allowed'), {timeout: 5000}));
    for (const [name, wanted] of [['camera', {video: true}], ['microphone', {audio: true}]]) {
      try {
        const stream = await navigator.mediaDevices.getUserMedia(wanted);
        stream.getTracks().forEach(t => t.stop());
        out[name] = 'allowed';
      } catch (e) {
        out[name] = e.name;
      }
    }
    out.notification = await Notification.requestPermission();
    await I.invoke('done', out);
)";

Json ask(const std::string& host_argument) {
  std::string script = asks;
  script.replace(script.find("HOST"), 4, host_argument);
  return run_page(script, {{"policy", policy_route()}});
}

TEST(WebviewPolicyLive, ThePermissionHostGetsLocationAndMediaButNoNotifications) {
  Json r = ask("{host: 'localhost'}");
  EXPECT_EQ(r, Json::parse(R"({"geo":"allowed","camera":"allowed","microphone":"allowed",
                               "notification":"denied"})")) << r.dump();
}

// One event loop per process: each host is a case of its own.
class WebviewPolicyRefusal : public ::testing::TestWithParam<const char*> {};

TEST_P(WebviewPolicyRefusal, AnotherHostOrNoneIsRefusedEverything) {
  Json r = ask(GetParam());
  EXPECT_EQ(r, Json::parse(R"({"geo":"denied","camera":"NotAllowedError","microphone":"NotAllowedError",
                               "notification":"denied"})")) << r.dump();
}

INSTANTIATE_TEST_SUITE_P(Hosts, WebviewPolicyRefusal,
                         ::testing::Values("{host: 'localhost.'}", "{host: 'www.localhost'}", "{}"));

}  // namespace
