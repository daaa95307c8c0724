// The window shell's internals, shared by its source files (and its tests).
#pragma once

#include <wshell/admission.h>
#include <wshell/shell.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>

namespace wshell {

inline constexpr std::string_view loop_closed = "event loop closed";
inline constexpr std::string_view window_closed = "window closed";

// Work posted to the main thread, run in the order posted. Once closed, posting fails and work
// still queued is run with `false` so that whoever waits for it learns the loop is gone.
class MainQueue {
 public:
  using Job = std::function<void(bool run)>;
  bool post(Job job);
  void close();
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void bind_to_this_thread() { main_thread_ = std::this_thread::get_id(); }

 private:
  static gboolean drain(gpointer self);
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

struct WindowCore {
  std::string label;
  std::weak_ptr<AppCore> app;
  // Main thread only from here on; null once the window is destroyed.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  bool clearing = false;
  std::optional<std::string> deferred_navigation;
  // Page-side event listeners of the current document: event name -> listener ids.
  std::map<std::string, std::set<std::uint64_t>, std::less<>> page_listeners;
  // Getting the page back after a crash or a failed load (recovery.cpp).
  struct Recovery {
    std::string home;  // the address the window opened first
    std::optional<std::chrono::steady_clock::time_point> last_crash_reload;
    std::optional<std::string> crashed;  // what the crash page offers to load again
    std::string retry_address;           // a load that failed for a network reason
    int retry_attempt = 0;
    guint retry_source = 0;              // the timer of the next retry, while one is due
    gulong network_handler = 0;          // on the system's network monitor
    bool tls_errors = false;             // reported for the load under way
    bool error_page_next = false;        // WebKit shows its error page for a failed load next
    bool error_page = false;             // the load under way is that error page
  } recovery;
};

// How an answer reaches the page: ok + JSON text. Called once, on any thread.
using AnswerSink = std::function<void(bool ok, std::string json)>;

// The bytes of a call's body as they arrived: held in the message, or mapped from the sealed
// memfd that carried them. Immutable; freed on any thread.
class Body {
 public:
  explicit Body(GBytes* bytes) : bytes_(g_bytes_ref(bytes)) {}
  // Maps a memfd that is sealed against change; takes the descriptor. Null when it is not.
  static std::shared_ptr<const Body> map(int fd);
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();
  std::string_view view() const;

 private:
  Body() = default;
  GBytes* bytes_ = nullptr;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

// One page call as it arrived.
struct Request {
  std::string url;  // the calling frame's own address; empty when the caller's document is gone
  std::string command;
  std::shared_ptr<const Body> body;
  bool raw = false;  // the body is a raw byte body, not JSON text
  bool valid = true;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
  explicit AppCore(Context c) : context(std::move(c)), admission(context.grants) {}

  Context context;
  Admission admission;
  CommandHandler handler;
  std::function<Result<void>(App&)> setup;
  MainQueue queue;
  WebKitWebContext* web_context = nullptr;
  std::atomic<int> exit_code{0};
  std::atomic<bool> exiting{false};

  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

  std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::mutex listeners_mutex;
  std::uint64_t next_listener = 1;
  std::map<App::ListenerId, std::pair<std::string, std::function<void(const Json&)>>> listeners;

  App handle() { return App(shared_from_this()); }
  std::shared_ptr<WindowCore> find(std::string_view label);
  std::vector<std::shared_ptr<WindowCore>> all_windows();

  // Runs f on the main thread (at once when already there) and answers its result.
  template <class F>
  auto on_main(F f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (queue.on_main_thread()) return f();
    std::promise<std::optional<R>> done;
    auto answer = done.get_future();
    if (!queue.post([&](bool run) {
          if (run) done.set_value(f());
          else done.set_value(std::nullopt);
        }))
      return Error{std::string(loop_closed)};
    auto r = answer.get();
    if (!r) return Error{std::string(loop_closed)};
    return std::move(*r);
  }

  // Window building and the channel (main thread).
  Result<Window> build_window(WindowSpec spec);
  void deliver(const std::shared_ptr<WindowCore>& window, std::unique_ptr<Request> request, AnswerSink sink);
  bool builtin(const std::string& command, Call& call);
  void window_destroyed(const std::shared_ptr<WindowCore>& window);
  Result<void> emit_to(std::string_view target, std::string_view event, const Json& payload);
  // `text` is the payload as pages get it, `payload` as the application's listeners get it.
  Result<void> emit_text(std::string_view target, std::string_view event, const Json& payload, std::string text);
};

struct CallCore {
  // The arguments as JSON, parsed from the page's JSON text on first use (most commands read few
  // of them, some none), on the thread that reads them.
  const Json& arguments();
  const std::optional<std::string>& raw_bytes();

  std::string command;
  Json args;
  std::optional<std::string> raw;
  std::shared_ptr<const Body> body;  // JSON text, or a raw body not yet copied into `raw`
  bool body_raw = false;
  bool parsed = false;
  bool args_unreadable = false;
  std::shared_ptr<AppCore> app;
  std::shared_ptr<WindowCore> window;
  AnswerSink sink;
  std::atomic<bool> answered{false};
};

// JSON text as a page's JSON.stringify writes it, parsed; nothing when it is no JSON or nests
// deeper than `max_depth` arrays and objects. Lone surrogates (which JSON.stringify writes as
// escapes) become U+FFFD.
std::optional<Json> parse_page_json(std::string_view text, int max_depth = 101);

// The page-to-host channel of a window's web view (main thread).
void connect_channel(WebKitWebView* view, const std::shared_ptr<WindowCore>& window);

// The folder of the web process module, beside the running program; an error when it is missing.
Result<std::string> web_process_module_dir();

Call make_call(std::unique_ptr<CallCore> core);
inline std::shared_ptr<WindowCore> window_core(const Window& w) { return w.core_; }
inline WindowCore& core_of(const Window& w) { return *window_core(w); }
inline std::shared_ptr<AppCore> app_core(const App& a) { return a.core_; }

inline constexpr std::string_view shell_version = "1.0.0";

// Event names: ASCII letters, digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);

// Page-side script, embedded at build time.
extern const std::string_view page_bundle_js;  // public interface, every frame

}  // namespace wshell
