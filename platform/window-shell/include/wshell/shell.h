// The window shell: a GTK 3 application whose windows each hold one WebKitGTK web view, with a
// page-to-host command channel admitted by grants, host-to-page events, application-managed
// state and the application's own content under a scheme of its own.
//
// Threads: GTK runs on the thread that calls Builder::run (the main thread). App, Window and Call
// are handles that may be used from any thread; window operations asked for on another thread are
// carried out on the main thread in the order asked and the caller waits for their outcome. Once
// the event loop has ended they fail with an error instead.
//
// Page side (see README.md): every frame of every page gets window.__WSHELL_INTERNALS__.invoke,
// and, when the context says so, the public window.__WSHELL__ with invoke and event listening.
//
// Every window gets its page back by itself: after its web process crashed, after a load failed
// for a network reason, and on F5 or Ctrl+R (README.md, "Getting the page back").
#pragma once

#include <wshell/context.h>
#include <wshell/result.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace wshell {

using Json = nlohmann::json;

struct AppCore;
struct WindowCore;
struct CallCore;

// The application's own content: "app://localhost/<path>" serves the asset "/<path>".
inline constexpr std::string_view content_scheme = "app";

// What a window's web view opens first.
struct Address {
  // An absolute address, loaded as given.
  static Address external(std::string url) { return Address{std::move(url)}; }
  // An asset of the application's own content, e.g. "index.html".
  static Address content(std::string_view path) {
    return Address{std::string(content_scheme) + "://localhost/" + std::string(path)};
  }
  // No page yet: the window shows empty while its web process starts, and Window::navigate gives
  // it its first page, which then counts as the page it opened first.
  static Address none() { return Address{}; }
  std::string url;
};

struct Size {
  double width = 0;
  double height = 0;
};

// Every setting of a new window. Sizes are logical pixels of the inner (content) area. The shell
// delivers no drag-and-drop events of its own: drag and drop stays with the page.
struct WindowSpec {
  std::string label;
  Address address;
  std::string title{};
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size{};
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  // Run in the main frame of every document at document start, in this order, after the page
  // interface and the context's global scripts.
  std::vector<std::string> init_scripts{};
};

struct WindowEvent {
  // page_lost: the web process of the window's page ended, and the page with it; the window stays
  // and may load a page again.
  enum class Kind { focus, destroyed, page_lost };
  Kind kind;
  bool focused = false;  // for Kind::focus: gained (true) or lost (false)
};

// A window and its one web view. Operations report success or the window shell's error text
// ("window closed" once it is gone, "event loop closed" once the loop has ended).
class Window {
 public:
  const std::string& label() const;

  Result<void> show() const;
  Result<void> close() const;
  Result<void> focus() const;
  Result<void> maximize() const;
  Result<void> unmaximize() const;
  Result<void> set_fullscreen(bool on) const;
  Result<void> set_decorations(bool on) const;
  Result<void> center() const;
  Result<void> set_inner_size(Size size) const;

  // The web view's current address.
  Result<std::string> url() const;
  Result<void> navigate(const std::string& url) const;
  // Clears every kind of website data of the web view (cookies included). A navigate asked for
  // afterwards waits until the clearing is done.
  Result<void> clear_browsing_data() const;

  // Runs f with the web view on the main thread, later, even when called there. Fails only when
  // the window or the event loop is gone.
  Result<void> with_webview(std::function<void(WebKitWebView*)> f) const;

  // Listens to the window's events; the listener runs on the main thread.
  void on_event(std::function<void(const WindowEvent&)> listener) const;

  friend bool operator==(const Window& a, const Window& b) { return a.core_ == b.core_; }

 private:
  friend struct AppCore;
  friend class App;
  friend class Call;
  friend std::shared_ptr<WindowCore> window_core(const Window&);
  explicit Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}
  std::shared_ptr<WindowCore> core_;
};

class App {
 public:
  std::optional<Window> window(std::string_view label) const;
  // Builds a window on the main thread. Fails when the label is taken or the loop is gone.
  Result<Window> create_window(WindowSpec spec) const;
  // The window labelled spec.label, or a new one built from spec when there is none (the bool
  // tells). Looking and building are one step on the main thread: callers asking for one label at
  // once all get the same window.
  Result<std::pair<Window, bool>> find_or_create_window(WindowSpec spec) const;

  // Registers state of type T, made from args, for the life of the application. A type that is
  // already registered keeps its first value; the answer tells whether this call registered it.
  template <class T, class... Args>
  bool manage(Args&&... args) const {
    return manage_erased(typeid(T), [&] { return std::make_shared<T>(std::forward<Args>(args)...); });
  }
  // The registered state of type T, or null.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // Sends an event to every web view's listeners of that name and to the application's own.
  // Names hold only ASCII letters, digits and "-/:_"; another name is an error.
  Result<void> emit(std::string_view event, const Json& payload) const;
  // The same, with the payload's object keys reaching pages in the order they were inserted: for
  // records with a fixed layout. The application's own listeners get it as a Json value.
  Result<void> emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const;
  using ListenerId = std::uint64_t;
  // The application's own listener; it runs on the thread that emits.
  ListenerId listen(std::string event, std::function<void(const Json&)> handler) const;
  void unlisten(ListenerId id) const;

  // Asks the event loop to end with `code`; any thread. False when the loop has already ended.
  bool request_exit(int code) const;

  const Context& context() const;

 private:
  friend struct AppCore;
  friend class Builder;
  friend class Call;
  friend std::shared_ptr<AppCore> app_core(const App&);
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  bool manage_erased(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

// One admitted page command. Move-only; answered once, from any thread: the first resolve or
// reject counts. A call dropped unanswered rejects the page's promise.
//
// Arguments come from the page's argument object by exact key, or are a raw byte body. The
// extractors fail with the argument error, which names the key, the command and the reason.
// JSON null counts as absent for the optional kinds only.
class Call {
 public:
  Call(Call&&) noexcept;
  Call& operator=(Call&&) noexcept;
  ~Call();

  const std::string& command() const;
  // The argument object (or other JSON value) the page sent; null for a raw body.
  const Json& args() const;
  // The arguments' JSON text as the page's JSON.stringify wrote it (NUL characters and lone
  // surrogates escaped); empty for a raw body and for calls that came from no page.
  std::string_view args_text() const;
  // The raw body, when the page sent bytes instead of an argument object.
  const std::optional<std::string>& raw_body() const;
  // True when the page's arguments could not be read as JSON (nested too deeply, or no JSON).
  bool unreadable() const;

  App app() const;
  Result<Window> window() const;

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<double>> optional_number(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
  // Application-managed state of type T, requested under the argument name `key`.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view key) const {
    if (auto s = app().state<T>()) return s;
    return argument_error(key, "state not managed");
  }

  void resolve(Json value);
  // Rejects with a JSON string.
  void reject(std::string message);
  void reject_json(Json value);
  bool answered() const;

  Error argument_error(std::string_view key, std::string_view reason) const;

 private:
  friend Call make_call(std::unique_ptr<CallCore> core);
  explicit Call(std::unique_ptr<CallCore> core);
  std::unique_ptr<CallCore> core_;
};

// Answers true when it took the call (answered it, or handed it to a task that will), false when
// it has no handler for the command; the window shell then rejects it as not found.
using CommandHandler = std::function<bool(Call&)>;

class Builder {
 public:
  explicit Builder(Context context);
  Builder(Builder&&) noexcept;
  ~Builder();

  Builder& invoke_handler(CommandHandler handler);
  // Runs once on the main thread when the event loop is ready, before any page command.
  template <class Capture>
  Builder& setup(Result<void> (*hook)(App&, Capture), Capture capture) {
    return setup_erased([hook, c = std::move(capture)](App& app) mutable { return hook(app, std::move(c)); });
  }

  // Builds the application, runs the setup hook and the event loop. Answers the loop's exit code
  // (0 when the last window closes, else the code of the exit request), or the error that kept the
  // application from being built or set up.
  Result<int> run() &&;

 private:
  Builder& setup_erased(std::function<Result<void>(App&)> hook);
  std::shared_ptr<AppCore> core_;
};

// For a program that starts threads before `Builder::run`: call it first, while the process has
// one thread. It sets the locale from the environment and takes the start-up notification id out
// of it, as GTK would otherwise do while it starts, under the other threads' reads of both.
void settle_process_before_threads();

// Ends the process at once with `code` after the window shell's clean-up (standard streams are
// flushed). For the moment after the event loop has ended.
[[noreturn]] void exit_process(int code);

}  // namespace wshell
