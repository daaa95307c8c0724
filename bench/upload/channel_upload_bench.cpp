// A 100 MiB upload from a page in a real window: begin and 2 MiB base64 chunks into the app-store
// slot, against a bare page-world script message handler with reply whose host reads the same
// chunks as JSON text, and against the shell's channel carrying them to a command that only reads
// them. The window shell runs on a thread of its own; each iteration asks the page for one round.
#include "slots/commands.h"
#include "slots/download_slot.h"

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>
#include <wshell/shell.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using wshell::Json;

constexpr int kChunks = 50;  // of 2 MiB each: 100 MiB

constexpr const char* kPage = R"(<!doctype html><html><body><script>
const I = window.__WSHELL__;
(async () => {
  const bytes = new Uint8Array(2 << 20);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let text = '';
  for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  const data = btoa(text);
  await I.event.listen('bench:go', async (e) => {
    const n = e.payload.chunks;
    if (e.payload.variant === 'store') {
      await I.invoke('kovra_dravik_begin', {filename: 'bench.AppImage', total: n * bytes.length});
      for (let i = 0; i < n; ++i) await I.invoke('kovra_dravik_chunk', {data});
      await I.invoke('kovra_dravik_cancel', {});
    } else if (e.payload.variant === 'bare_json') {
      const handler = window.webkit.messageHandlers.bare_json;
      for (let i = 0; i < n; ++i) await handler.postMessage({data});
    } else {
      for (let i = 0; i < n; ++i) await I.invoke('bench_sink', {data});
    }
    await I.invoke('bench_round', {});
  });
  await I.invoke('bench_ready', {});
})();
</script></body></html>)";

gboolean read_json(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* json = jsc_value_to_json(message, 0);
  JSCValue* size = jsc_value_new_number(jsc_value_get_context(message), json ? static_cast<double>(strlen(json)) : 0);
  g_free(json);
  webkit_script_message_reply_return_value(reply, size);
  g_object_unref(size);
  return TRUE;
}

class PageAssets : public wshell::Assets {
 public:
  std::optional<std::string> get(std::string_view path) const override {
    if (path == "/index.html") return std::string(kPage);
    return std::nullopt;
  }
};

// The application, started once for the whole run.
class BenchApp {
 public:
  static BenchApp& get() {
    static BenchApp app;
    return app;
  }

  // One round of the page; answers its wall time.
  double round(const char* variant) {
    std::promise<void> done;
    {
      std::lock_guard hold(mutex_);
      round_done_ = &done;
    }
    auto start = std::chrono::steady_clock::now();
    (void)app_->emit("bench:go", Json{{"variant", variant}, {"chunks", kChunks}});
    done.get_future().wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  bool ready() const { return app_.has_value(); }

 private:
  BenchApp() {
    std::string pattern = (fs::temp_directory_path() / "kovra-bench-XXXXXX").native();
    if (::mkdtemp(pattern.data())) {
      tmp_ = pattern;
      ::setenv("TMPDIR", pattern.c_str(), 1);
    }
    std::promise<wshell::App> started;
    auto started_future = started.get_future();
    loop_ = std::thread([this, started = std::move(started)]() mutable { run(std::move(started)); });
    if (started_future.wait_for(std::chrono::seconds(60)) == std::future_status::ready) app_ = started_future.get();
  }
  ~BenchApp() {
    if (app_) (void)app_->request_exit(0);
    if (loop_.joinable()) loop_.join();
    std::error_code ignored;
    if (!tmp_.empty()) fs::remove_all(tmp_, ignored);
  }

  void run(std::promise<wshell::App> started) {
    wshell::Context c;
    c.app = {"Kovra-bench", "1.0.0", "io.kovra.bench"};
    c.page_interface_global = true;
    c.global_scripts = {std::string(wshell::page_interface_bundle())};
    c.assets = std::make_unique<PageAssets>();
    wshell::GrantEntry local{wshell::GrantEntry::Kind::local, "", "", {"main"}, {}};
    for (const char* name : {"kovra_dravik_begin", "kovra_dravik_chunk", "kovra_dravik_cancel", "bench_sink",
                             "bench_ready", "bench_round", "event:listen"})
      c.grants.allowed[name] = {local};

    wshell::Builder builder(std::move(c));
    builder.invoke_handler([this, &started](wshell::Call& call) {
      const auto& name = call.command();
      if (name == "kovra_dravik_begin") kovra::kovra_dravik_begin(call);
      else if (name == "kovra_dravik_chunk") kovra::kovra_dravik_chunk(call);
      else if (name == "kovra_dravik_cancel") kovra::kovra_dravik_cancel(call);
      else if (name == "bench_sink") {
        auto data = call.text("data");
        call.resolve(data ? data.value().size() : 0);
      } else if (name == "bench_ready") {
        call.resolve(nullptr);
        started.set_value(call.app());
      } else if (name == "bench_round") {
        call.resolve(nullptr);
        std::lock_guard hold(mutex_);
        if (round_done_) round_done_->set_value();
        round_done_ = nullptr;
      } else {
        return false;
      }
      return true;
    });
    builder.setup(+[](wshell::App& app, int) -> wshell::Result<void> {
      app.manage<kovra::InstallerSlot>();
      auto w = app.create_window({.label = "main", .address = wshell::Address::content("index.html")});
      if (!w) return wshell::Error{w.error()};
      return w.value().with_webview([](WebKitWebView* view) {
        auto* ucm = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare_json", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::bare_json", G_CALLBACK(read_json), nullptr);
      });
    }, 0);
    (void)std::move(builder).run();
  }

  std::thread loop_;
  std::optional<wshell::App> app_;
  std::mutex mutex_;
  std::promise<void>* round_done_ = nullptr;
  std::string tmp_;
};

void upload(benchmark::State& state, const char* variant) {
  auto& app = BenchApp::get();
  if (!app.ready()) {
    state.SkipWithError("the page did not start");
    return;
  }
  for (auto _ : state) state.SetIterationTime(app.round(variant));
  // Bytes of the file carried (as base64 text on the channel).
  state.SetBytesProcessed(state.iterations() * kChunks * (std::int64_t{2} << 20));
}

void BM_Upload100MiB_StoreSlot(benchmark::State& state) { upload(state, "store"); }
void BM_Upload100MiB_ShellChannel(benchmark::State& state) { upload(state, "shell"); }
void BM_Upload100MiB_BareHandlerJson(benchmark::State& state) { upload(state, "bare_json"); }

// Both in every iteration, so that load on the machine weighs on them alike: "ratio" is the
// slot's throughput over the bare handler's.
void BM_Upload100MiB_StoreOverBare(benchmark::State& state) {
  auto& app = BenchApp::get();
  if (!app.ready()) {
    state.SkipWithError("the page did not start");
    return;
  }
  double store = 0, bare = 0;
  for (auto _ : state) {
    double b = app.round("bare_json");
    double s = app.round("store");
    bare += b;
    store += s;
    state.SetIterationTime(b + s);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_json_s"] = bare / n;
  state.counters["store_s"] = store / n;
  state.counters["ratio"] = store > 0 ? bare / store : 0;
}

BENCHMARK(BM_Upload100MiB_BareHandlerJson)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload100MiB_ShellChannel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload100MiB_StoreSlot)->UseManualTime()->Unit(benchmark::kMillisecond);
// Last, so that the page's first rounds (compilation, first files) weigh on none of its figures.
BENCHMARK(BM_Upload100MiB_StoreOverBare)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
