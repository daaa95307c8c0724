#include "core.h"

#include <cmath>

namespace wshell {

namespace {

using WindowRef = std::shared_ptr<WindowCore>;

// Signal user data: a strong reference to the window's core, dropped with the connection.
gpointer hold(const WindowRef& w) { return new WindowRef(w); }
void release(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }
WindowRef& ref(gpointer data) { return *static_cast<WindowRef*>(data); }

void add_script(WebKitUserContentManager* ucm, std::string_view source, WebKitUserContentInjectedFrames frames,
                const char* world = nullptr) {
  std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// The reply handle of one page call, kept until it is answered; touched on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
  // A value resolves the isolated world's promise; an error rejects it with the error's JSON
  // text as the message.
  void send(bool ok, const std::string& json) {
    if (!ok) return webkit_script_message_reply_return_error_message(reply, json.c_str());
    JSCValue* value = jsc_value_new_from_json(js, json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  // After the event loop has ended nothing may touch WebKit any more.
  void abandon() { reply = nullptr; js = nullptr; }
};

// Answered once (the call sees to that); the reply is released on the main thread.
AnswerSink make_sink(std::shared_ptr<AppCore> app, WebKitScriptMessageReply* reply, JSCContext* js) {
  return [app = std::move(app), pending = std::make_shared<PendingReply>(reply, js)](bool ok, std::string json) mutable {
    auto p = std::move(pending);
    if (!p) return;
    if (app->queue.on_main_thread()) {
      p->send(ok, json);
      return;
    }
    if (!app->queue.post([p, ok, json = std::move(json)](bool run) {
          if (run) p->send(ok, json);
          else p->abandon();
        }))
      p->abandon();
  };
}

std::string to_text(JSCValue* v) {
  GBytes* bytes = jsc_value_to_string_as_bytes(v);
  gsize n = 0;
  auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  std::string text(p ? p : "", n);
  g_bytes_unref(bytes);
  return text;
}

// A structured-clone value as JSON, as JSON.stringify would write it: undefined members are left
// out, non-finite numbers become null. Nothing when nested deeper than JSON sensibly goes (a
// structured clone may even be cyclic).
std::optional<Json> to_json(JSCValue* v, int depth) {
  if (depth > 100) return std::nullopt;
  if (jsc_value_is_null(v) || jsc_value_is_undefined(v)) return Json(nullptr);
  if (jsc_value_is_boolean(v)) return Json(jsc_value_to_boolean(v) != 0);
  if (jsc_value_is_number(v)) {
    double d = jsc_value_to_double(v);
    if (!std::isfinite(d)) return Json(nullptr);
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0)
      return d >= 0 ? Json(static_cast<std::uint64_t>(d)) : Json(static_cast<std::int64_t>(d));
    return Json(d);
  }
  if (jsc_value_is_string(v)) return Json(to_text(v));
  if (jsc_value_is_function(v)) return Json(nullptr);
  if (jsc_value_is_array(v)) {
    JSCValue* length = jsc_value_object_get_property(v, "length");
    auto n = static_cast<guint>(jsc_value_to_int32(length));
    g_object_unref(length);
    Json out = Json::array();
    for (guint i = 0; i < n; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(v, i);
      auto j = to_json(item, depth + 1);
      g_object_unref(item);
      if (!j) return std::nullopt;
      out.push_back(std::move(*j));
    }
    return out;
  }
  if (jsc_value_is_object(v)) {
    Json out = Json::object();
    gchar** names = jsc_value_object_enumerate_properties(v);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* item = jsc_value_object_get_property(v, *name);
      bool skip = jsc_value_is_undefined(item) || jsc_value_is_function(item);
      auto j = skip ? std::optional<Json>() : to_json(item, depth + 1);
      g_object_unref(item);
      if (skip) continue;
      if (!j) {
        g_strfreev(names);
        return std::nullopt;
      }
      out[*name] = std::move(*j);
    }
    g_strfreev(names);
    return out;
  }
  return Json(nullptr);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& window = ref(data);
  auto app = window->app.lock();
  if (!app) return FALSE;
  auto request = std::make_unique<Request>();
  auto property = [&](const char* name) { return jsc_value_object_get_property(message, name); };
  if (jsc_value_is_object(message)) {
    JSCValue* url = property("url");
    JSCValue* cmd = property("cmd");
    JSCValue* raw = property("raw");
    request->valid = jsc_value_is_string(url) && jsc_value_is_string(cmd);
    if (request->valid) {
      request->url = to_text(url);
      request->command = to_text(cmd);
      if (jsc_value_is_string(raw)) {
        auto text = to_text(raw);
        gsize n = 0;
        guchar* bytes = g_base64_decode(text.c_str(), &n);
        request->raw.emplace(reinterpret_cast<const char*>(bytes), n);
        g_free(bytes);
      } else {
        request->args = property("args");
      }
    }
    g_object_unref(url);
    g_object_unref(cmd);
    g_object_unref(raw);
  } else {
    request->valid = false;
  }
  app->deliver(window, std::move(request), make_sink(app, reply, jsc_value_get_context(message)));
  return TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto w = ref(data);
  auto listeners = w->listeners;
  for (auto& l : listeners) l(WindowEvent{WindowEvent::Kind::focus, event->in != 0});
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto w = ref(data);
  if (auto app = w->app.lock()) app->window_destroyed(w);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) ref(data)->page_listeners.clear();
}

}  // namespace

std::optional<Json> js_to_json(JSCValue* value) { return to_json(value, 0); }

CallCore::~CallCore() {
  if (!pending_args) return;
  if (app->queue.on_main_thread()) g_object_unref(pending_args);
  else (void)app->queue.post([v = pending_args](bool run) { if (run) g_object_unref(v); });
}

const Json& CallCore::arguments() {
  if (pending_args) {
    auto converted = app->on_main([this]() -> Result<std::optional<Json>> {
      auto j = js_to_json(pending_args);
      g_object_unref(std::exchange(pending_args, nullptr));
      return j;
    });
    if (converted && converted.value()) args = std::move(*converted.value());
    else args_unreadable = true;
  }
  return args;
}

Result<Window> AppCore::build_window(WindowSpec spec) {
  if (find(spec.label)) return Error{"a window labelled \"" + spec.label + "\" already exists"};
  auto core = std::make_shared<WindowCore>();
  core->label = spec.label;
  core->app = weak_from_this();

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, channel_handler, channel_world)) {
    g_object_unref(ucm);
    return Error{"cannot register the command channel"};
  }
  g_signal_connect_data(ucm, (std::string("script-message-with-reply-received::") + channel_handler).c_str(),
                        G_CALLBACK(on_message), hold(core), release, GConnectFlags{});
  add_script(ucm, page_internals_js, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  add_script(ucm, page_isolated_js, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, channel_world);
  if (context.page_interface_global)
    for (auto& s : context.global_scripts) add_script(ucm, s, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (auto& s : spec.init_scripts) add_script(ucm, s, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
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
  gtk_window_set_focus_on_map(win, spec.focused);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  g_signal_connect_data(widget, "focus-in-event", G_CALLBACK(on_focus), hold(core), release, GConnectFlags{});
  g_signal_connect_data(widget, "focus-out-event", G_CALLBACK(on_focus), hold(core), release, GConnectFlags{});
  g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy), hold(core), release, GConnectFlags{});
  if (spec.maximized) gtk_window_maximize(win);

  core->window = win;
  core->view = view;
  {
    std::lock_guard hold_windows(windows_mutex);
    windows.emplace(core->label, core);
  }
  webkit_web_view_load_uri(view, spec.address.url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (spec.visible) {
    if (spec.focused) gtk_window_present(win);
    else gtk_widget_show(widget);
  }
  return Window(core);
}

void AppCore::deliver(const std::shared_ptr<WindowCore>& window, std::unique_ptr<Request> request, AnswerSink sink) {
  auto core = std::make_unique<CallCore>();
  core->app = shared_from_this();
  core->window = window;
  core->sink = std::move(sink);
  core->command = std::move(request->command);
  core->pending_args = std::exchange(request->args, nullptr);
  core->raw = std::move(request->raw);
  Call call = make_call(std::move(core));
  if (!request->valid) return call.reject("invalid page call");
  if (!admission.admit(call.command(), window->label, window->label, request->url))
    return call.reject("command " + call.command() + " not allowed on window \"" + window->label + "\"");
  if (builtin(call.command(), call)) return;
  if (handler && handler(call)) return;
  if (!call.answered()) call.reject("command " + call.command() + " not found");
}

// ---- Window ----

namespace {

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
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return Error{"no monitor"};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  });
}

Result<void> Window::set_inner_size(Size size) const {
  return on_window(core_, [size](WindowCore& w) -> Result<void> {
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
    w.clearing = true;
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<WindowRef> w(static_cast<WindowRef*>(data));
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          (*w)->clearing = false;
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
  if (app->queue.on_main_thread() && !core->window) return Error{std::string(window_closed)};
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
    if (core->window) core->listeners.push_back(std::move(l));
    return {};
  });
}

}  // namespace wshell
