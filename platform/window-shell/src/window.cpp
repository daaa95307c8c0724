/*
 * Builds GTK windows around WebKit web views, answers the calls their pages make and carries out
 * the operations of Window handles. build_window wires up a WindowCore and registers it by label;
 * deliver then takes each page call through its checks to a built-in command or the application's
 * handler. Most Window methods go through on_window, which runs them on the main thread and turns
 * a closed loop or a destroyed window into an error, so a handle may outlive its window. Signal
 * connections and the clearing callback hold references of their own to the core.
 */
#include "core.h"
#include "recovery.h"

#include <cmath>

namespace wshell {

namespace {

using WindowRef = std::shared_ptr<WindowCore>;

// Signal user data: a strong reference to the window's core, dropped with the connection.
gpointer hold(const WindowRef& w) { return new WindowRef(w); }
void release(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }
WindowRef& ref(gpointer data) { return *static_cast<WindowRef*>(data); }

// The string copy supplies the terminating null that a string_view need not have. The manager
// keeps its own reference to the script, so the one made here is dropped.
void add_script(WebKitUserContentManager* ucm, std::string_view source, WebKitUserContentInjectedFrames frames) {
  std::string text(source);
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// Serves both focus-in and focus-out, told apart by event->in. The listeners are copied first,
// since one of them may add another while the loop runs.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto w = ref(data);
  auto listeners = w->listeners;
  for (auto& l : listeners) l(WindowEvent{WindowEvent::Kind::focus, event->in != 0});
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto w = ref(data);
  // The core holds the application weakly, so a window that is destroyed after the application has
  // gone is not reported.
  if (auto app = w->app.lock()) app->window_destroyed(w);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The ids belong to the document being replaced; kept, they would stand for listeners that no
  // longer exist.
  if (event == WEBKIT_LOAD_COMMITTED) ref(data)->page_listeners.clear();
}

}  // namespace

Result<Window> AppCore::build_window(WindowSpec spec) {
  // Windows are keyed by label, so for a duplicate the emplace below would insert nothing and
  // leave a window that cannot be found.
  if (find(spec.label)) return Error{"a window labelled \"" + spec.label + "\" already exists"};
  auto core = std::make_shared<WindowCore>();
  core->label = spec.label;
  core->app = weak_from_this();

  // The page interface itself comes from the web process module, before any of these scripts.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Global scripts go into all frames, but only with this setting on; the spec's init scripts run
  // in the top frame alone. Both are added before the first load, so that the first document gets
  // them too.
  if (context.page_interface_global)
    for (auto& s : context.global_scripts) add_script(ucm, s, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (auto& s : spec.init_scripts) add_script(ucm, s, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  connect_channel(view, core);
  // A page restored from the back/forward cache would keep page functions of a document its frame
  // has left, which the channel refuses: such pages load afresh instead.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), hold(core), release, GConnectFlags{});

  auto* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* win = GTK_WINDOW(widget);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(std::lround(spec.inner_size.width)),
                              static_cast<int>(std::lround(spec.inner_size.height)));
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(spec.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(spec.min_inner_size->height));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_decorated(win, spec.decorations);
  // Takes effect when the window is mapped, so it has to be set before the window is shown below.
  gtk_window_set_focus_on_map(win, spec.focused);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  g_signal_connect_data(widget, "focus-in-event", G_CALLBACK(on_focus), hold(core), release, GConnectFlags{});
  g_signal_connect_data(widget, "focus-out-event", G_CALLBACK(on_focus), hold(core), release, GConnectFlags{});
  g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy), hold(core), release, GConnectFlags{});
  if (spec.maximized) gtk_window_maximize(win);

  // Both pointers are set before recovery::watch, which connects to them, and before the window
  // can be found by its label.
  core->window = win;
  core->view = view;
  recovery::watch(core, spec.address.url);
  {
    std::lock_guard hold_windows(windows_mutex);
    windows.emplace(core->label, core);
  }
  if (!spec.address.url.empty()) webkit_web_view_load_uri(view, spec.address.url.c_str());
  // A script in the empty document starts the web process now, so that it is ready when the first
  // page comes; scripts of the page and the application run only in documents that load.
  else webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Showing a GTK window does not show its children, so the view is shown even for a hidden
  // window; otherwise a later Window::show would bring up an empty one.
  gtk_widget_show(GTK_WIDGET(view));
  if (spec.visible) {
    if (spec.focused) gtk_window_present(win);
    else gtk_widget_show(widget);
  }
  return Window(core);
}

// Answers a page call in a fixed order: malformed requests, then admission, built-in commands, the
// application's handler and at last "not found".
void AppCore::deliver(const std::shared_ptr<WindowCore>& window, std::unique_ptr<Request> request, AnswerSink sink) {
  auto core = std::make_unique<CallCore>();
  core->app = shared_from_this();
  core->window = window;
  core->sink = std::move(sink);
  core->command = std::move(request->command);
  core->body = std::move(request->body);
  core->body_raw = request->raw;
  // The call owns the sink from here on, so the refusals below reach the page through it. The
  // request still holds the address and validity, which were not moved.
  Call call = make_call(std::move(core));
  if (!request->valid) return call.reject("invalid page call");
  // Passes the address of the calling frame, which in an embedded frame can differ from the
  // window's page.
  if (!admission.admit(call.command(), window->label, window->label, request->url))
    return call.reject("command " + call.command() + " not allowed on window \"" + window->label + "\"");
  // Built-ins come first: the handler does not see a call for which this returns true.
  if (builtin(call.command(), call)) return;
  if (handler && handler(call)) return;
  // A handler may answer and still return false, so the call is rejected only while it has no
  // answer.
  if (!call.answered()) call.reject("command " + call.command() + " not found");
}

// ---- Window ----

namespace {

// From another thread this blocks until the main loop has run f or closed. The window is checked
// inside the job, because it may be read only on the main thread and can be destroyed while the
// job waits. f must return a Result, so that both errors fit its type.
template <class F>
auto on_window(const WindowRef& w, F f) -> std::invoke_result_t<F&, WindowCore&> {
  auto app = w->app.lock();
  if (!app) return Error{std::string(loop_closed)};
  return app->on_main([w, f = std::move(f)]() mutable -> std::invoke_result_t<F&, WindowCore&> {
    if (!w->window) return Error{std::string(window_closed)};
    return f(*w);
  });
}

}  // namespace

const std::string& Window::label() const { return core_->label; }

Result<void> Window::show() const {
  return on_window(core_, [](WindowCore& w) -> Result<void> {
    gtk_widget_show(GTK_WIDGET(w.window));
    return {};
  });
}

Result<void> Window::close() const {
  return on_window(core_, [](WindowCore& w) -> Result<void> {
    // Only asks for closing, as the title bar's button does, so success does not mean that the
    // window is gone.
    gtk_window_close(w.window);
    return {};
  });
}

Result<void> Window::focus() const {
  return on_window(core_, [](WindowCore& w) -> Result<void> {
    gtk_window_present_with_time(w.window, GDK_CURRENT_TIME);
    return {};
  });
}

Result<void> Window::maximize() const {
  return on_window(core_, [](WindowCore& w) -> Result<void> {
    gtk_window_maximize(w.window);
    return {};
  });
}

Result<void> Window::unmaximize() const {
  return on_window(core_, [](WindowCore& w) -> Result<void> {
    gtk_window_unmaximize(w.window);
    return {};
  });
}

Result<void> Window::set_fullscreen(bool on) const {
  return on_window(core_, [on](WindowCore& w) -> Result<void> {
    if (on) gtk_window_fullscreen(w.window);
    else gtk_window_unfullscreen(w.window);
    return {};
  });
}

Result<void> Window::set_decorations(bool on) const {
  return on_window(core_, [on](WindowCore& w) -> Result<void> {
    gtk_window_set_decorated(w.window, on);
    return {};
  });
}

Result<void> Window::center() const {
  return on_window(core_, [](WindowCore& w) -> Result<void> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    // A window not yet realized has no GdkWindow, and a display need not name a primary monitor,
    // hence the further fallback to the first one.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return Error{"no monitor"};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    // For a work area at 0,30 of 1920 by 1050 and a window of 800 by 600, x is 0 + 560 = 560 and y
    // is 30 + 225 = 255.
    gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  });
}

Result<void> Window::set_inner_size(Size size) const {
  return on_window(core_, [size](WindowCore& w) -> Result<void> {
    // gtk_window_resize accepts only positive sizes: 0.4 rounds to 0 and is raised to 1.
    gtk_window_resize(w.window, std::max(1, static_cast<int>(std::lround(size.width))),
                      std::max(1, static_cast<int>(std::lround(size.height))));
    return {};
  });
}

Result<std::string> Window::url() const {
  return on_window(core_, [](WindowCore& w) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(w.view);
    return std::string(uri ? uri : "");
  });
}

Result<void> Window::navigate(const std::string& url) const {
  return on_window(core_, [url](WindowCore& w) -> Result<void> {
    // A window opened without an address takes its first navigation as home, which recovery falls
    // back on when the view has no address.
    if (w.recovery.home.empty()) w.recovery.home = url;
    // Kept until the clearing ends, so that the new page's data is not cleared with the old. A
    // second call meanwhile replaces the first, and only the latest address is loaded.
    if (w.clearing) w.deferred_navigation = url;
    else webkit_web_view_load_uri(w.view, url.c_str());
    return {};
  });
}

Result<void> Window::clear_browsing_data() const {
  auto core = core_;
  return on_window(core_, [core](WindowCore& w) -> Result<void> {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(w.view);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!data) return Error{"no website data manager"};
    // Set only once there is a manager to clear; after the early error, navigation would otherwise
    // be deferred with no callback to resume it.
    w.clearing = true;
    // The zero timespan clears data of any age. The call returns at once, so success means that
    // clearing has begun.
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the reference allocated for this callback, which kept the core alive even
          // if the window was destroyed meanwhile.
          std::unique_ptr<WindowRef> w(static_cast<WindowRef*>(data));
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          (*w)->clearing = false;
          // Runs whether or not the clearing succeeded, as no error is collected. The view is null
          // if the window was destroyed in the meantime.
          if (auto next = std::exchange((*w)->deferred_navigation, std::nullopt); next && (*w)->view)
            webkit_web_view_load_uri((*w)->view, next->c_str());
        },
        new WindowRef(core));
    return {};
  });
}

Result<void> Window::with_webview(std::function<void(WebKitWebView*)> f) const {
  auto app = core_->app.lock();
  if (!app) return Error{std::string(loop_closed)};
  auto core = core_;
  // Other threads may not read core->window, so for them success means only that the job was
  // posted.
  if (app->queue.on_main_thread() && !core->window) return Error{std::string(window_closed)};
  // Posted even from the main thread, so f runs after this method returns. It is skipped if the
  // window is gone or the loop closes first.
  if (!app->queue.post([core, f = std::move(f)](bool run) {
        if (run && core->view) f(core->view);
      }))
    return Error{std::string(loop_closed)};
  return {};
}

void Window::on_event(std::function<void(const WindowEvent&)> listener) const {
  auto core = core_;
  auto app = core->app.lock();
  if (!app) return;
  (void)app->on_main([core, l = std::move(listener)]() mutable -> Result<void> {
    // on_main waits for this job, so the listener is in place when on_event returns; a window
    // already destroyed takes none.
    if (core->window) core->listeners.push_back(std::move(l));
    return {};
  });
}

}  // namespace wshell
