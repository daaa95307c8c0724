// The window shell in a real window: pages call commands over the channel and report back.
// Each case runs in a process of its own (one event loop per process).
#include <wshell/admission.h>
#include <wshell/shell.h>
#include <wshell/testing.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using wshell::Json;

class MapAssets : public wshell::Assets {
 public:
  explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> files_;
};

wshell::GrantEntry local_entry(std::vector<std::string> windows) {
  return {wshell::GrantEntry::Kind::local, "", "", std::move(windows), {}};
}

// Every command named, from the local content of a window labelled "main" or "other-*".
wshell::Context context(std::map<std::string, std::string> files, std::vector<std::string> commands) {
  wshell::Context c;
  c.app = {"Probe", "2.3.4", "org.example.probe"};
  c.page_interface_global = true;
  c.global_scripts = {std::string(wshell::page_interface_bundle())};
  c.assets = std::make_unique<MapAssets>(std::move(files));
  for (auto& cmd : commands) c.grants.allowed[cmd] = {local_entry({"main", "other-*"})};
  return c;
}

std::string page(std::string_view script) {
  return "<!doctype html><html><body><script>" + std::string(script) + "</script></body></html>";
}

// Runs the app with one window on /index.html until the page calls "done"; answers what it reported.
Json run_page(std::string_view script, std::vector<std::string> commands, wshell::CommandHandler extra = {}) {
  commands.push_back("done");
  auto reported = wshell::testing::run_in_window(context({{"/index.html", page(script)}}, commands), std::move(extra));
  EXPECT_TRUE(reported.ok()) << (reported.ok() ? "" : reported.error());
  return reported.ok() ? std::move(reported).value() : Json();
}

TEST(Live, CallsResolveRejectAndAreAnsweredOnce) {
  auto r = run_page(R"(
    const I = window.__WSHELL__;
    const out = {};
    const settle = (p) => p.then(v => ({ok: v}), e => ({err: e}));
    (async () => {
      out.echo = await settle(I.invoke('echo', {a: [1, 'x'], s: 'قالب\u200c'}));
      out.fail = await settle(I.invoke('fail', {}));
      out.unknown = await settle(I.invoke('unknown', {}));
      out.refused = await settle(I.invoke('not_granted', {}));
      out.name = await settle(I.invoke('app:name'));
      out.internal = await settle(window.__WSHELL_INTERNALS__.invoke('echo', {b: true}));
      out.raw = await settle(I.invoke('raw', new Uint8Array([0, 1, 2, 255])));
      out.rawOnText = await settle(I.invoke('raw', {}));
      let deep = {}; for (let i = 0; i < 1000; i++) deep = {deep};
      out.deep = await settle(I.invoke('keyed', deep));
      out.uncloneable = await settle(I.invoke('echo', {f() {}}));
      out.values = await settle(I.invoke('echo', {u: undefined, n: NaN, big: 2 ** 60, neg: -3, frac: 0.5,
                                                  list: [undefined, 'é'], nil: null}));
      await I.invoke('done', out);
    })();
  )", {"echo", "fail", "unknown", "app:name", "raw", "keyed"},
      [](wshell::Call& call) {
        if (call.command() == "echo") {
          call.resolve(call.args());
          call.resolve("second answer is ignored");
          return true;
        }
        if (call.command() == "raw") {
          if (call.raw_body()) call.resolve(Json::binary_t::container_type(call.raw_body()->begin(), call.raw_body()->end()));
          else call.reject("no raw body");
          return true;
        }
        if (call.command() == "keyed") {
          auto v = call.optional_text("deep");
          call.reject(v ? std::string("read") : v.error());
          return true;
        }
        if (call.command() == "fail") {
          call.reject("it failed");
          return true;
        }
        return false;
      });
  EXPECT_EQ(r["echo"]["ok"], Json::parse(R"({"a":[1,"x"],"s":"قالب‌"})"));
  EXPECT_EQ(r["fail"]["err"], "it failed");
  EXPECT_EQ(r["unknown"]["err"], "command unknown not found");
  EXPECT_EQ(r["refused"]["err"], "command not_granted not allowed on window \"main\"");
  EXPECT_EQ(r["name"]["ok"], "Probe");
  EXPECT_EQ(r["internal"]["ok"], Json::parse(R"({"b":true})"));
  EXPECT_EQ(r["raw"]["ok"], Json::parse("[0,1,2,255]"));
  EXPECT_EQ(r["rawOnText"]["err"], "no raw body");
  EXPECT_EQ(r["uncloneable"]["err"], "the arguments of echo cannot be sent to the host");
  EXPECT_EQ(r["deep"]["err"], "invalid argument `deep` of command keyed: the arguments cannot be read (nested too deeply)");
  EXPECT_EQ(r["values"]["ok"], Json::parse(R"({"n":null,"big":1152921504606846976,"neg":-3,"frac":0.5,
                                                 "list":[null,"é"],"nil":null})"));
}

}  // namespace
