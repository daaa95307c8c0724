// The page-to-host round trip through the real channel (page interface, web process module,
// admission, router, reply) against bare script message handlers with reply in the same web view,
// on the same page: one whose host reads nothing (a floor) and one whose host reads the argument
// as JSON text (the fair rival). Empty: kovra_app_ready; 2.8 MB: a command that reads a 2.8 MB
// string argument. The page times its own calls; each iteration asks it for one batch.
#include "app_context.h"
#include "router.h"
#include "start.h"

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>
#include <wshell/shell.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <mutex>
#include <thread>

namespace {

using wshell::Json;

constexpr const char* kPage = R"(<!doctype html><html><body><script>
const I = window.__WSHELL__;
const handlers = window.webkit.messageHandlers;
const big = 'kovra-'.repeat(466667).slice(0, 2800000);
(async () => {
  await I.event.listen('bench:go', async (e) => {
    const {variant, count, large} = e.payload;
    const args = large ? {data: big} : {};
    const t0 = performance.now();
    if (variant === 'shell') {
      const cmd = large ? 'bench_read' : 'kovra_app_ready';
      for (let i = 0; i < count; ++i) await I.invoke(cmd, args);
    } else {
      const handler = handlers[variant];
      for (let i = 0; i < count; ++i) await handler.postMessage(args);
    }
    await I.invoke('bench_done', {ms: performance.now() - t0});
  });
  await I.invoke('bench_ready', {});
})();
</script></body></html>)";

// A bare handler: its host reads nothing, or (data set) the argument as JSON text.
gboolean answer_bare(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  if (data) {
    char* json = jsc_value_to_json(message, 0);
    benchmark::DoNotOptimize(json);
    g_free(json);
  }
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

// The program's own context and router on a thread of their own, with one window on the panel
// address whose page is given in place (no network).
class Bench {
 public:
  static Bench& get() {
    static Bench b;
    return b;
  }

  double batch(const char* variant, int count, bool large) {
    std::future<double> done;
    {
      std::lock_guard hold(mutex_);
      done_ = {};
      done = done_.get_future();
    }
    (void)app_->emit("bench:go", Json{{"variant", variant}, {"count", count}, {"large", large}});
    return done.get();
  }

 private:
  Bench() {
    std::promise<wshell::App> started;
    auto app = started.get_future();
    std::thread([this, s = std::move(started)]() mutable { run(std::move(s)); }).detach();
    app_ = app.get();
    ready_.get_future().wait();
  }

  void run(std::promise<wshell::App> started) {
    auto context = kovra::build_app_context(kovra::EmbeddedAssets::built_in());
    for (const char* name : {"bench_ready", "bench_done", "bench_read"})
      context.grants.allowed[name] = context.grants.allowed.at("kovra_app_ready");
    wshell::Builder builder(kovra::into_shell_context(std::move(context)));
    builder.invoke_handler([this](wshell::Call& call) {
      if (call.command() == "bench_ready") {
        call.resolve(nullptr);
        ready_.set_value();
        return true;
      }
      if (call.command() == "bench_done") {
        auto ms = call.optional_number("ms");
        call.resolve(nullptr);
        std::lock_guard hold(mutex_);
        done_.set_value(ms && ms.value() ? *ms.value() : -1);
        return true;
      }
      if (call.command() == "bench_read") {
        auto data = call.text("data");
        if (data) call.resolve(nullptr);
        else call.reject(data.error());
        return true;
      }
      return kovra::invoke_router(call);
    });
    struct Capture {
      std::promise<wshell::App>* started;
    };
    builder.setup(+[](wshell::App& app, Capture c) -> wshell::Result<void> {
      auto window = app.create_window({.label = "main", .address = wshell::Address::external("about:blank")});
      if (!window) return wshell::Error{window.error()};
      (void)window.value().with_webview([](WebKitWebView* view) {
        auto* ucm = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(answer_bare), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare_json", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::bare_json", G_CALLBACK(answer_bare),
                         GINT_TO_POINTER(1));
        webkit_web_view_load_html(view, kPage, kovra::panel_address().c_str());
      });
      c.started->set_value(app);
      return {};
    }, Capture{&started});
    auto code = std::move(builder).run();
    if (!code) std::fprintf(stderr, "bench: %s\n", code.error().c_str());
    std::abort();  // the loop never ends on its own here
  }

  std::optional<wshell::App> app_;
  std::promise<void> ready_;
  std::mutex mutex_;
  std::promise<double> done_;
};

// One iteration is a batch of calls (the page's clock is too coarse for one); "call_ms" is the
// mean round trip of one call.
void round_trip(benchmark::State& state, const char* variant, bool large) {
  auto& bench = Bench::get();
  const int count = large ? 4 : 200;
  double total = 0;
  for (auto _ : state) {
    double ms = bench.batch(variant, count, large);
    if (ms < 0) {
      state.SkipWithError("the page reported no time");
      return;
    }
    total += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["call_ms"] = total / (static_cast<double>(state.iterations()) * count);
  state.SetLabel(large ? "2.8 MB string" : "empty arguments");
}

// All three channels in every iteration, so that load on the machine weighs on them alike: the
// counters are their mean round trips and the shell's ratios to both bare handlers.
void ratio(benchmark::State& state, bool large) {
  auto& bench = Bench::get();
  const int count = large ? 4 : 200;
  double floor = 0, json = 0, shell = 0;
  for (auto _ : state) {
    double f = bench.batch("bare", count, large);
    double j = bench.batch("bare_json", count, large);
    double s = bench.batch("shell", count, large);
    if (f < 0 || j < 0 || s < 0) {
      state.SkipWithError("the page reported no time");
      return;
    }
    floor += f;
    json += j;
    shell += s;
    state.SetIterationTime((f + j + s) / 1000.0);
  }
  const double calls = static_cast<double>(state.iterations()) * count;
  state.counters["bare_nothing_ms"] = floor / calls;
  state.counters["bare_json_ms"] = json / calls;
  state.counters["shell_ms"] = shell / calls;
  state.counters["ratio_to_json"] = json > 0 ? shell / json : 0;
  state.counters["ratio_to_nothing"] = floor > 0 ? shell / floor : 0;
  state.SetLabel(large ? "2.8 MB string, read" : "empty arguments");
}

BENCHMARK_CAPTURE(ratio, empty, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ratio, string_2_8MB, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(round_trip, bare, "bare", false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(round_trip, bare_json, "bare_json", false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(round_trip, kovra_app_ready, "shell", false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(round_trip, bare_2_8MB, "bare", true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(round_trip, bare_json_2_8MB, "bare_json", true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(round_trip, read_2_8MB, "shell", true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
