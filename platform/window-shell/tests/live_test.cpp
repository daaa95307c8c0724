// The window shell in a real window: pages call commands over the channel and report back.
// Each case runs in a process of its own (one event loop per process).
#include <wshell/admission.h>
#include <wshell/shell.h>
#include <wshell/testing.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

namespace {

using wshell::Json;

// Runs real pages against the host and judges what they report. A test writes a page script and a
// command handler; the context serves the page from memory and grants the commands by name, the
// script invokes them and finally calls done with its findings, and the test compares that JSON.
// Commands missing from the granted list are refused, so each list must name whatever its pages
// invoke, unless the refusal is the point. Most of the checking is split between the script and
// the expectations after the run.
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

// Scheme, host and web-view globs stay empty, so a local entry is matched through the window
// labels given here.
wshell::GrantEntry local_entry(std::vector<std::string> windows) {
  return {wshell::GrantEntry::Kind::local, "", "", std::move(windows), {}};
}

// Every command named, from the local content of a window labelled "main" or "other-*".
wshell::Context context(std::map<std::string, std::string> files, std::vector<std::string> commands) {
  wshell::Context c;
  c.app = {"Probe", "2.3.4", "org.example.probe"};
  c.page_interface_global = true;
  // The scripts below reach the host through window.__WSHELL__, so the context asks for the global
  // interface and loads its bundle as a global script.
  c.global_scripts = {std::string(wshell::page_interface_bundle())};
  c.assets = std::make_unique<MapAssets>(std::move(files));
  // Built-in commands such as app:name need an entry as well, which is why the tests list them
  // beside their own.
  for (auto& cmd : commands) c.grants.allowed[cmd] = {local_entry({"main", "other-*"})};
  return c;
}

// The script is inserted as it is, so it must not contain a closing script tag, even in a string:
// the HTML parser would end the element there.
std::string page(std::string_view script) {
  return "<!doctype html><html><body><script>" + std::string(script) + "</script></body></html>";
}

// Runs the app with one window on /index.html until the page calls "done"; answers what it reported.
Json run_page(std::string_view script, std::vector<std::string> commands, wshell::CommandHandler extra = {}) {
  // The run ends through done, so it is granted here and callers need not list it.
  commands.push_back("done");
  auto reported = wshell::testing::run_in_window(context({{"/index.html", page(script)}}, commands), std::move(extra));
  EXPECT_TRUE(reported.ok()) << (reported.ok() ? "" : reported.error());
  // After a failed run the caller gets null. Looking up a key in it yields null again, so
  // comparisons with expected values fail without ending the test run.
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
      const cyclic = {list: []};
      cyclic.list.push(cyclic);
      out.unsendable = await Promise.all([cyclic, {n: document.body}, [Symbol('s')], [1, () => 2], window, 10n]
                                         .map(v => settle(I.invoke('echo', v))));
      out.values = await settle(I.invoke('echo', {u: undefined, n: NaN, big: 2 ** 60, neg: -3, frac: 0.5,
                                                  list: [undefined, 'é'], nil: null}));
      const internals = window.__WSHELL_INTERNALS__, invoke = internals.invoke;
      const attempts = [() => { 'use strict'; delete window.__WSHELL_INTERNALS__; },
                        () => { 'use strict'; window.__WSHELL_INTERNALS__ = {}; },
                        () => Object.defineProperty(window, '__WSHELL__', {value: {}}),
                        () => { 'use strict'; internals.invoke = () => 0; },
                        () => Object.defineProperty(internals, 'invoke', {value: () => 0})];
      out.kept = attempts.map(f => { try { f(); return 'changed'; } catch (e) { return 'refused'; } });
      out.same = window.__WSHELL_INTERNALS__ === internals && internals.invoke === invoke &&
                 window.__WSHELL__.invoke === invoke;
      await I.invoke('done', out);
    })();
  )", {"echo", "fail", "unknown", "app:name", "raw", "keyed"},
      [](wshell::Call& call) {
        // The second resolve is deliberate: the page must see the first answer only.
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
        // The page sends 1001 objects nested in one another. The call still reaches the handler,
        // and the error appears when an argument is asked for.
        if (call.command() == "keyed") {
          auto v = call.optional_text("deep");
          call.reject(v ? std::string("read") : v.error());
          return true;
        }
        if (call.command() == "fail") {
          call.reject("it failed");
          return true;
        }
        // False means that this handler does not take the command. For unknown, which is granted
        // but handled nowhere, the page then gets the not found error.
        return false;
      });
  EXPECT_EQ(r["echo"]["ok"], Json::parse(R"({"a":[1,"x"],"s":"قالب‌"})"));
  EXPECT_EQ(r["fail"]["err"], "it failed");
  EXPECT_EQ(r["unknown"]["err"], "command unknown not found");
  // The missing grant gives its own message, different from that of a granted command without a
  // handler.
  EXPECT_EQ(r["refused"]["err"], "command not_granted not allowed on window \"main\"");
  EXPECT_EQ(r["name"]["ok"], "Probe");
  EXPECT_EQ(r["internal"]["ok"], Json::parse(R"({"b":true})"));
  // The binary answer reaches the page as a plain list of numbers.
  EXPECT_EQ(r["raw"]["ok"], Json::parse("[0,1,2,255]"));
  EXPECT_EQ(r["rawOnText"]["err"], "no raw body");
  EXPECT_EQ(r["uncloneable"]["err"], "the arguments of echo cannot be sent to the host");
  // Plain delete and assignment fail silently outside strict mode, so those attempts switch it on
  // to get an exception; defineProperty throws in either mode.
  EXPECT_EQ(r["kept"], Json::parse(R"(["refused","refused","refused","refused","refused"])"));
  EXPECT_EQ(r["same"], true);
  // JSON.stringify alone would write null for a symbol or a function in a list; here they are
  // refused like the cycle, the page objects and the BigInt.
  for (auto& v : r["unsendable"]) EXPECT_EQ(v, Json::parse(R"({"err":"the arguments of echo cannot be sent to the host"})"));
  EXPECT_EQ(r["deep"]["err"], "invalid argument `deep` of command keyed: the arguments cannot be read (nested too deeply)");
  // The undefined member u is dropped, while NaN and the undefined list item become null.
  // JSON.stringify writes 2 ** 60 as 1152921504606847000, whose nearest double is
  // 1152921504606846976.
  EXPECT_EQ(r["values"]["ok"], Json::parse(R"({"n":null,"big":1152921504606846976,"neg":-3,"frac":0.5,
                                                 "list":[null,"é"],"nil":null})"));
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a negative char would index before the table. 0xa3
  // gives a, then 3.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The page writes its own bytes as hex and compares them with the host's hex, so the way back
// carries only text. The views with an offset, such as sub with bytes 5 to 69 of big, show that
// just their own part of the buffer is sent.
TEST(Live, RawBodiesArriveByteForByte) {
  auto r = run_page(R"(
    const I = window.__WSHELL__;
    const hex = (u8) => Array.from(u8, b => b.toString(16).padStart(2, '0')).join('');
    const all = new Uint8Array(256).map((_, i) => i);
    const big = new Uint8Array(1 << 20);
    for (let i = 0; i < big.length; i += 65536) crypto.getRandomValues(big.subarray(i, i + 65536));
    const cases = {all, big, buffer: all.buffer, view: new DataView(big.buffer, 3, 300000),
                   sub: big.subarray(5, 70), empty: new Uint8Array(0), words: new Uint16Array([1, 0xffff])};
    const out = {};
    (async () => {
      for (const [name, v] of Object.entries(cases)) {
        const bytes = v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
        const got = await I.invoke('raw_hex', v);
        out[name] = got === hex(bytes) ? 'same' : 'differs (' + got.length / 2 + ' bytes, sent ' + bytes.length + ')';
      }
      await I.invoke('done', out);
    })();
  )", {"raw_hex"},
      [](wshell::Call& call) {
        if (call.command() != "raw_hex") return false;
        // The empty array must count as a raw body of length zero. A rejection would throw in the
        // page's loop, and done would not be called.
        if (call.raw_body()) call.resolve(hex(*call.raw_body()));
        else call.reject("no raw body");
        return true;
      });
  for (const char* name : {"all", "big", "buffer", "view", "sub", "empty", "words"}) EXPECT_EQ(r[name], "same") << name;
}

// JSON.stringify writes a lone surrogate as an escape, and args_text must hold that text
// unchanged. Only reading the argument replaces each lone surrogate with U+FFFD, which is what
// mended spells out.
TEST(Live, StringsArriveAsJsonStringifyWritesThem) {
  auto r = run_page(R"(
    const I = window.__WSHELL__;
    const s = 'a\u0000b\ud800c\udc00d\u{1F600}\udbff';
    const mended = 'a\u0000b\ufffdc\ufffdd\u{1F600}\ufffd';
    const cases = {small: [{s, list: [s, '\u0000'], [s]: 1}, mended],
                   large: [{s: s.repeat(40000)}, mended.repeat(40000)]};
    const out = {};
    (async () => {
      for (const [name, [args, read]] of Object.entries(cases)) {
        const got = await I.invoke('text', args);
        out[name] = {text: got.text === JSON.stringify(args), read: got.read === read, length: got.text.length};
      }
      await I.invoke('done', out);
    })();
  )", {"text"},
      [](wshell::Call& call) {
        if (call.command() != "text") return false;
        auto s = call.text("s");
        call.resolve(Json{{"text", std::string(call.args_text())}, {"read", s ? s.value() : s.error()}});
        return true;
      });
  for (const char* name : {"small", "large"}) {
    EXPECT_EQ(r[name]["text"], true) << name;
    EXPECT_EQ(r[name]["read"], true) << name;
  }
  // One copy of s takes 30 characters once escaped, so 40000 copies give about 1.2 million, well
  // above the 262144 asked for here.
  EXPECT_GT(r["large"]["length"].get<int>(), 256 * 1024);  // carried in a memfd
}

// Arguments that take the page's process long to write reach the host as bytes that nobody
// walks: the event loop, and with it every other window, keeps answering.
TEST(Live, HeavyArgumentsLeaveOtherWindowsResponsive) {
  // Shared by the commands of both windows: one page sets the flags through mark, and the other
  // polls them through state to know when to measure.
  struct Progress {
    std::atomic<bool> begun{false}, ended{false};
    std::atomic<int> sinks{0};
  };
  auto progress = std::make_shared<Progress>();
  // Each of the 4 million empty slots in sparse is written as null, about 20 MB of text per call.
  // The second page times app:version between begin and end, and it is the one that calls done.
  auto files = std::map<std::string, std::string>{
      {"/index.html", page(R"(
        const I = window.__WSHELL__;
        (async () => {
          const blob = new Uint8Array(4 << 20);
          const sparse = [];
          sparse.length = 4e6;
          await I.invoke('mark', {phase: 'begin'});
          for (let i = 0; i < 2; i++) {
            await I.invoke('sink', {nested: {blob}});
            await I.invoke('sink', {sparse});
          }
          await I.invoke('mark', {phase: 'end'});
        })();
      )")},
      {"/other.html", page(R"(
        const I = window.__WSHELL__;
        const pause = () => new Promise(r => setTimeout(r, 10));
        (async () => {
          let st;
          while (!(st = await I.invoke('state')).begun) await pause();
          let worst = 0, samples = 0;
          while (!(st = await I.invoke('state')).ended) {
            const t0 = performance.now();
            await I.invoke('app:version');
            worst = Math.max(worst, performance.now() - t0);
            samples++;
            await pause();
          }
          await I.invoke('done', {worst, samples, sinks: st.sinks});
        })();
      )")}};
  auto reported = wshell::testing::run_in_window(
      context(std::move(files), {"mark", "sink", "state", "app:version", "done"}),
      [progress](wshell::Call& call) {
        // Any phase other than begin sets ended.
        if (call.command() == "mark") {
          (call.args().value("phase", "") == "begin" ? progress->begun : progress->ended) = true;
        } else if (call.command() == "sink") {
          // The arguments are left unread, so the handler adds no parsing time to what the other
          // window measures.
          ++progress->sinks;
        } else if (call.command() == "state") {
          call.resolve(Json{{"begun", progress->begun.load()}, {"ended", progress->ended.load()},
                            {"sinks", progress->sinks.load()}});
          return true;
        } else {
          return false;
        }
        call.resolve(nullptr);
        return true;
      },
      [](wshell::App& app) -> wshell::Result<void> {
        // The label has to match other-*, or the second page would be refused its commands.
        auto w = app.create_window({.label = "other-1", .address = wshell::Address::content("other.html")});
        if (!w) return wshell::Error{w.error()};
        return {};
      });
  ASSERT_TRUE(reported.ok()) << reported.error();
  auto r = std::move(reported).value();
  // Two rounds of two calls. The first page marks the end only after all four were answered, so
  // the last state the second page read includes them.
  EXPECT_EQ(r["sinks"], 4);
  // Without a sample worst would stay 0, and the limit below would hold without anything having
  // been measured.
  EXPECT_GT(r["samples"].get<int>(), 0);
  EXPECT_LT(r["worst"].get<double>(), 250.0) << r.dump();
}

}  // namespace
