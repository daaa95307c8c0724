/*
 * Runs the application side of the shell: it keeps the windows, shared states and host listeners,
 * and drives the GTK loop. Builder::run prepares GTK and WebKit, binds the task queue to its
 * thread, calls the setup hook and then blocks in gtk_main until the last window closes or an exit
 * is requested. Work from other threads goes through that queue, while the three registries each
 * have a mutex of their own. An event reaches host listeners on the emitting thread and pages
 * through a script run on the main thread. Pages load their content through serve_content.
 */
#include "core.h"
#include "recovery.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace wshell {

// The result shares ownership, so the object outlives its removal from the map; its window pointer
// may be null by the time it is used.
std::shared_ptr<WindowCore> AppCore::find(std::string_view label) {
  std::lock_guard hold(windows_mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

// Gives a snapshot, so that callers can walk the windows without holding the mutex while they call
// into GTK or WebKit.
std::vector<std::shared_ptr<WindowCore>> AppCore::all_windows() {
  std::lock_guard hold(windows_mutex);
  std::vector<std::shared_ptr<WindowCore>> out;
  for (auto& [_, w] : windows) out.push_back(w);
  return out;
}

// Whether this was the last window is settled under the lock, before the listeners run: a window
// that a listener opens does not call off the exit.
void AppCore::window_destroyed(const std::shared_ptr<WindowCore>& window) {
  bool last;
  {
    std::lock_guard hold(windows_mutex);
    windows.erase(window->label);
    last = windows.empty();
  }
  window->window = nullptr;
  window->view = nullptr;
  // The list is moved out first, so a listener that changes window->listeners does not disturb
  // this loop, and none is called twice.
  auto listeners = std::move(window->listeners);
  for (auto& l : listeners) l(WindowEvent{WindowEvent::Kind::destroyed});
  // The application ends with its last window, unless an exit with a code of its own is under way.
  if (last && !exiting.exchange(true)) {
    exit_code = 0;
    gtk_main_quit();
  }
}

// ---- App ----

std::optional<Window> App::window(std::string_view label) const {
  if (auto w = core_->find(label)) return Window(std::move(w));
  return std::nullopt;
}

Result<Window> App::create_window(WindowSpec spec) const {
  auto core = core_;
  return core->on_main([core, spec = std::move(spec)]() mutable { return core->build_window(std::move(spec)); });
}

// Lookup and build share one main-thread task, so two callers with the same label cannot both miss
// it and build twice. The flag is true for a window built here and false for one that existed.
Result<std::pair<Window, bool>> App::find_or_create_window(WindowSpec spec) const {
  auto core = core_;
  return core->on_main([core, spec = std::move(spec)]() mutable -> Result<std::pair<Window, bool>> {
    if (auto found = core->find(spec.label)) return std::pair{Window(std::move(found)), false};
    auto built = core->build_window(std::move(spec));
    if (!built) return Error{built.error()};
    return std::pair{std::move(built).value(), true};
  });
}

// The first value of a type stays; a later one is refused and its factory is not called. The
// factory runs with state_mutex held, so it must not ask for or register other states.
bool App::manage_erased(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const {
  std::lock_guard hold(core_->state_mutex);
  if (core_->states.count(type)) return false;
  core_->states.emplace(type, make());
  return true;
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard hold(core_->state_mutex);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

// Accepts ASCII letters, digits and the four signs below, whatever the locale: "file:saved"
// passes, "file.saved" and an empty name do not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

Result<void> App::emit(std::string_view event, const Json& payload) const { return core_->emit_to({}, event, payload); }

// Pages get the text dumped from the payload itself, which keeps its key order; host listeners get
// a value parsed back from that text. Replacing bad UTF-8 in the dump keeps the parse from failing
// on it.
Result<void> App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const {
  auto text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  Json value = Json::parse(text);
  return core_->emit_text({}, event, value, std::move(text));
}

// An empty target reaches everyone: every web view and the application's own listeners.
Result<void> AppCore::emit_to(std::string_view target, std::string_view event, const Json& payload) {
  return emit_text(target, event, payload, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Host listeners hear only untargeted events, and they run before the pages are served. If the
// queue then refuses the task, the error comes back although those listeners have already run.
Result<void> AppCore::emit_text(std::string_view target, std::string_view event, const Json& payload,
                                std::string text) {
  if (!valid_event_name(event)) return Error{"invalid event name: " + std::string(event)};
  if (target.empty()) {
    // Handlers are copied under the lock and called after it is released, so that they may listen,
    // unlisten or emit themselves. One removed by an earlier handler of the same event is still
    // called.
    std::vector<std::function<void(const Json&)>> reached;
    {
      std::lock_guard hold(listeners_mutex);
      for (auto& [_, l] : listeners)
        if (l.first == event) reached.push_back(l.second);
    }
    for (auto& h : reached) h(payload);
  }
  // The task may run after this call has returned, so it owns the core and copies of the strings
  // instead of the caller's views.
  auto self = shared_from_this();
  auto send = [self, target = std::string(target), event = std::string(event), text = std::move(text)] {
    for (auto& w : self->all_windows()) {
      if (!w->view || (!target.empty() && w->label != target)) continue;
      auto it = w->page_listeners.find(event);
      if (it == w->page_listeners.end() || it->second.empty()) continue;
      Json ids(it->second);
      // The payload is spliced in as JSON, which reads as a script expression:
      // deliver([3,7],"file:saved",{"n":1}). The guard in front makes the script do nothing on a
      // page without the interface.
      auto js = "window.__WSHELL_INTERNALS__&&window.__WSHELL_INTERNALS__.deliver(" + ids.dump() + "," +
                Json(event).dump() + "," + text + ")";
      webkit_web_view_evaluate_javascript(w->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  };
  if (queue.on_main_thread()) {
    send();
    return {};
  }
  if (!queue.post([send](bool run) { if (run) send(); })) return Error{std::string(loop_closed)};
  return {};
}

App::ListenerId App::listen(std::string event, std::function<void(const Json&)> handler) const {
  std::lock_guard hold(core_->listeners_mutex);
  auto id = core_->next_listener++;
  core_->listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void App::unlisten(ListenerId id) const {
  std::lock_guard hold(core_->listeners_mutex);
  core_->listeners.erase(id);
}

bool App::request_exit(int code) const {
  auto core = core_;
  return core->queue.post([core, code](bool run) {
    if (!run) return;
    // The flag is raised before the loop ends, so windows destroyed afterwards do not reset the
    // code to 0: after request_exit(3), run() returns 3.
    core->exiting = true;
    core->exit_code = code;
    gtk_main_quit();
  });
}

const Context& App::context() const { return core_->context; }

// ---- content scheme ----

namespace {

const char* mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},          {".txt", "text/plain; charset=utf-8"}};
  for (auto& [ext, type] : types)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

void serve_content(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppCore*>(data);
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p && *p ? p : "/";
  std::optional<std::string> bytes;
  // The crash page is tried first at its own path; when there is none for this view, the path is
  // looked up like any asset.
  if (path == recovery::crash_page_path)
    bytes = recovery::crash_page_for(*app, webkit_uri_scheme_request_get_web_view(request));
  if (!bytes && app->context.assets) bytes = app->context.assets->get(path);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gssize>(bytes->size());
  // The stream is read after this function has returned, so it gets a copy of the bytes, which it
  // releases with g_free.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(bytes->data(), bytes->size()), size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, mime_type(path));
  g_object_unref(stream);
}

}  // namespace

// ---- Builder ----

Builder::Builder(Context context) : core_(std::make_shared<AppCore>(std::move(context))) {}
Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::invoke_handler(CommandHandler handler) {
  core_->handler = std::move(handler);
  return *this;
}

Builder& Builder::setup_erased(std::function<Result<void>(App&)> hook) {
  core_->setup = std::move(hook);
  return *this;
}

// Locale and environment belong to the whole process and cannot be changed reliably while other
// threads read them, so this must come before any thread starts. It must also precede run(),
// because gtk_init_check would otherwise set the locale itself.
void settle_process_before_threads() {
  if (!std::setlocale(LC_ALL, "")) g_warning("Locale not supported by C library.\n\tUsing the fallback 'C' locale.");
  gtk_disable_setlocale();
  // GDK keeps its own copy from the moment it is loaded and takes the variable out as it starts,
  // so that children do not inherit it: taken out here, that later removal changes nothing.
  unsetenv("DESKTOP_STARTUP_ID");
}

Result<int> Builder::run() && {
  // Without its module a page would have no interface at all: stop rather than show it.
  auto module_dir = web_process_module_dir();
  if (!module_dir) return Error{module_dir.error()};
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  auto core = core_;
  // Emitting and answering ask the queue which thread is the main one, so it is bound before any
  // page or hook can do either.
  core->queue.bind_to_this_thread();

  core->web_context = webkit_web_context_get_default();
  // WebKit reads this directory when it launches a web process, so it is set before the first web
  // view exists.
  webkit_web_context_set_web_extensions_directory(core->web_context, module_dir.value().c_str());
  webkit_web_context_register_uri_scheme(core->web_context, std::string(content_scheme).c_str(), serve_content,
                                         core.get(), nullptr);
  auto* security = webkit_web_context_get_security_manager(core->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(content_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(content_scheme).c_str());

  // A pixel takes four bytes, so a 32 by 32 icon must hold exactly 4096; any other length is
  // skipped, as the pixbuf would read past it. Widening to size_t first keeps the product from
  // overflowing. The pixbuf borrows the bytes, so default_icon must stay unchanged while GTK uses
  // it.
  if (auto& icon = core->context.default_icon; icon && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                 static_cast<int>(icon->width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // The hook runs with the display, queue and content scheme ready, so it can open windows. If it
  // fails, the loop is not entered.
  if (core->setup) {
    App app = core->handle();
    auto done = core->setup(app);
    if (!done) return Error{"setup failed: " + done.error()};
  }
  gtk_main();
  core->queue.close();
  return core->exit_code.load();
}

void exit_process(int code) {
  // _exit runs no exit handlers or static destructors and flushes no streams, so buffered output
  // is written out first.
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check the sanitizer runs at exit; a leak still fails a sanitizer run.
  __lsan_do_leak_check();
#endif
  _exit(code);
}

}  // namespace wshell
