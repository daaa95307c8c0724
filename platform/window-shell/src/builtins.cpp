// The window shell's own page commands ("area:command"), admitted by the grants like any other.
#include "core.h"

namespace wshell {

namespace {

using Builtin = void (*)(AppCore&, Call&);

// The page picks the handler id, and emit_text later hands the stored ids back to that page's
// deliver function. No lock guards page_listeners, and emit_text reads it on the main thread, so
// this has to run there too. Listening again with the same id changes nothing.
void event_listen(AppCore&, Call& call) {
  auto event = call.text("event");
  if (!event) return call.reject(event.error());
  auto id = call.optional_unsigned("handler");
  if (!id) return call.reject(id.error());
  // Two levels are tested: the line above catches a value of the wrong type, this one a key that
  // is missing or null. An id of 0 passes, because only its presence counts.
  if (!id.value()) return call.reject(call.argument_error("handler", "missing required key").message);
  if (!valid_event_name(event.value())) return call.reject("invalid event name: " + event.value());
  core_of(call.window().value()).page_listeners[event.value()].insert(*id.value());
  call.resolve(*id.value());
}

// Removing what is not there still succeeds: an unknown event, an unknown id or a missing handler
// all resolve with null. An event whose last id goes keeps an empty entry, which emit_text skips.
void event_unlisten(AppCore&, Call& call) {
  auto event = call.text("event");
  if (!event) return call.reject(event.error());
  auto id = call.optional_unsigned("handler");
  if (!id) return call.reject(id.error());
  auto& listeners = core_of(call.window().value()).page_listeners;
  if (auto it = listeners.find(event.value()); it != listeners.end() && id.value()) it->second.erase(*id.value());
  call.resolve(nullptr);
}

void emit(AppCore& app, Call& call, std::string_view target) {
  auto event = call.text("event");
  if (!event) return call.reject(event.error());
  // A missing payload is sent as null. The key is checked first because [] on a constant Json
  // requires it to exist.
  Json payload = call.args().is_object() && call.args().contains("payload") ? call.args()["payload"] : Json();
  // The name is checked inside emit_to, so a bad one comes back as an error here. Success does not
  // mean that anyone was listening.
  auto sent = app.emit_to(target, event.value(), payload);
  if (!sent) return call.reject(sent.error());
  call.resolve(nullptr);
}

void event_emit(AppCore& app, Call& call) { emit(app, call, {}); }

void event_emit_to(AppCore& app, Call& call) {
  auto target = call.text("target");
  if (!target) return call.reject(target.error());
  // In emit_to an empty target means everyone, so letting it through would turn this command into
  // event:emit, which the grants admit under a name of its own. A label that no window has is not
  // an error: the event reaches nobody and the call resolves.
  if (target.value().empty()) return call.reject(call.argument_error("target", "empty label").message);
  emit(app, call, target.value());
}

void app_name(AppCore& app, Call& call) { call.resolve(app.context.app.name); }
void app_version(AppCore& app, Call& call) { call.resolve(app.context.app.version); }
void app_identifier(AppCore& app, Call& call) { call.resolve(app.context.app.identifier); }
void app_shell_version(AppCore&, Call& call) { call.resolve(shell_version); }
// Not installed from a platform bundle format that the shell knows of.
void app_bundle_type(AppCore&, Call& call) { call.resolve(nullptr); }
void app_supports_multiple_windows(AppCore&, Call& call) { call.resolve(true); }

// ---- window and web view queries: on the calling window, or the window named by "label" ----

std::shared_ptr<WindowCore> target(AppCore& app, Call& call) {
  // Without a label, or with null, the calling window is meant. Whenever this function returns
  // null it has already rejected the call, so its callers must not answer again.
  auto label = call.optional_text("label");
  if (!label) {
    call.reject(label.error());
    return nullptr;
  }
  auto w = label.value() ? app.find(*label.value()) : window_core(call.window().value());
  // A WindowCore can outlive its GTK window, since others may hold it when window_destroyed clears
  // the pointer; both are therefore checked.
  if (!w || !w->window) {
    call.reject("window not found");
    return nullptr;
  }
  return w;
}

// GTK measures in application pixels while pages are given device pixels, so the queries multiply
// by this factor: a width of 800 at factor 2 is reported as 1600.
int scale(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

// A window that is not yet realized has no GdkWindow. It then shows no state bits, so fullscreen,
// minimized and always on top all read as false.
GdkWindowState state(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json size(int width, int height) { return Json{{"width", width}, {"height", height}}; }

Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle g, work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  // The monitor's own factor is used here, not the window's, as the two can differ. A geometry of
  // 1920 by 1080 at factor 2 gives a size of 3840 by 2160.
  int f = gdk_monitor_get_scale_factor(m);
  // The model may be unknown, and a string cannot be built from a null pointer, so the name
  // becomes JSON null in that case.
  const char* model = gdk_monitor_get_model(m);
  return Json{{"name", model ? Json(model) : Json()},
              {"position", position(g.x * f, g.y * f)},
              {"size", size(g.width * f, g.height * f)},
              {"work_area", {{"position", position(work.x * f, work.y * f)}, {"size", size(work.width * f, work.height * f)}}},
              {"scale_factor", f}};
}

GdkMonitor* monitor_of(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // Before the window is realized the primary monitor stands in for it. A display may have none,
  // and monitor_json then answers null.
  return gdk ? gdk_display_get_monitor_at_window(d, gdk) : gdk_display_get_primary_monitor(d);
}

// A query answered from the target window.
template <class F>
void query(AppCore& app, Call& call, F f) {
  // No else branch is needed, because target has already rejected the call. The function passed in
  // only returns a value and must leave the answering to this line.
  if (auto w = target(app, call)) call.resolve(f(w->window, *w));
}

// Defines a function with the Builtin signature, ready for the command table. The body is variadic
// because a comma in it, as in "int width, height;", would otherwise split it into several macro
// arguments. The fixed Json return type lets bodies return numbers, booleans, strings or null.
#define WINDOW_QUERY(name, ...)                                                                              \
  void name(AppCore& app, Call& call) {                                                                      \
    query(app, call, [](GtkWindow* w, [[maybe_unused]] WindowCore& core) -> Json { __VA_ARGS__ });         \
  }

// Among these queries, outer size and both positions need the GdkWindow and answer zeros until the
// window is realized; the inner size comes from GTK itself. Maximizable is answered from the
// resizable flag, the same condition that window_internal_toggle_maximize checks.
WINDOW_QUERY(window_scale_factor, return scale(w);)
WINDOW_QUERY(window_inner_size, {
  int width, height;
  gtk_window_get_size(w, &width, &height);
  return size(width * scale(w), height * scale(w));
})
WINDOW_QUERY(window_outer_size, {
  GdkRectangle r{};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gdk, &r);
  return size(r.width * scale(w), r.height * scale(w));
})
WINDOW_QUERY(window_inner_position, {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gdk, &x, &y);
  return position(x * scale(w), y * scale(w));
})
WINDOW_QUERY(window_outer_position, {
  GdkRectangle r{};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gdk, &r);
  return position(r.x * scale(w), r.y * scale(w));
})
WINDOW_QUERY(window_is_fullscreen, return (state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0;)
WINDOW_QUERY(window_is_minimized, return (state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;)
WINDOW_QUERY(window_is_maximized, return gtk_window_is_maximized(w) != 0;)
WINDOW_QUERY(window_is_focused, return gtk_window_is_active(w) != 0;)
WINDOW_QUERY(window_is_decorated, return gtk_window_get_decorated(w) != 0;)
WINDOW_QUERY(window_is_resizable, return gtk_window_get_resizable(w) != 0;)
WINDOW_QUERY(window_is_maximizable, return gtk_window_get_resizable(w) != 0;)
WINDOW_QUERY(window_is_minimizable, (void)w; return true;)
WINDOW_QUERY(window_is_closable, return gtk_window_get_deletable(w) != 0;)
WINDOW_QUERY(window_is_visible, return gtk_widget_is_visible(GTK_WIDGET(w)) != 0;)
WINDOW_QUERY(window_is_enabled, return gtk_widget_is_sensitive(GTK_WIDGET(w)) != 0;)
WINDOW_QUERY(window_is_always_on_top, return (state(w) & GDK_WINDOW_STATE_ABOVE) != 0;)
WINDOW_QUERY(window_title, {
  const char* t = gtk_window_get_title(w);
  return std::string(t ? t : "");
})
WINDOW_QUERY(window_theme, {
  gboolean dark = FALSE;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(w)), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
})
WINDOW_QUERY(window_current_monitor, return monitor_json(monitor_of(w));)
WINDOW_QUERY(window_primary_monitor, {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  return monitor_json(m ? m : gdk_display_get_monitor(d, 0));
})
WINDOW_QUERY(window_available_monitors, {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  Json all = Json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) all.push_back(monitor_json(gdk_display_get_monitor(d, i)));
  return all;
})
WINDOW_QUERY(window_cursor_position, {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
  int x = 0, y = 0;
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  return position(x * scale(w), y * scale(w));
})

void window_monitor_from_point(AppCore& app, Call& call) {
  auto x = call.optional_number("x");
  if (!x) return call.reject(x.error());
  auto y = call.optional_number("y");
  if (!y) return call.reject(y.error());
  // The page gives device pixels, so they are divided by the window's factor, the reverse of the
  // other queries: x = 3000 at factor 2 looks up 1500. A missing coordinate counts as 0. For a
  // point outside every monitor GDK picks a nearby one.
  query(app, call, [&](GtkWindow* w, WindowCore&) -> Json {
    int f = scale(w);
    return monitor_json(gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(w)),
                                                         static_cast<int>(x.value().value_or(0) / f),
                                                         static_cast<int>(y.value().value_or(0) / f)));
  });
}

void window_get_all_windows(AppCore& app, Call& call) {
  Json labels = Json::array();
  // The snapshot can still hold a window that has just been destroyed; its pointer is null and it
  // is left out.
  for (auto& w : app.all_windows())
    if (w->window) labels.push_back(w->label);
  call.resolve(labels);
}

void window_internal_toggle_maximize(AppCore& app, Call& call) {
  query(app, call, [](GtkWindow* w, WindowCore&) -> Json {
    // A window that cannot be resized is left as it is, and the call still resolves with null.
    // Both calls are requests to the window manager, so window:is_maximized may give the old state
    // for a moment afterwards.
    if (gtk_window_get_resizable(w)) {
      if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
    }
    return nullptr;
  });
}

void webview_get_all_webviews(AppCore& app, Call& call) {
  Json views = Json::array();
  // A window holds one web view, which goes by the window's label, so both fields carry the same
  // text.
  for (auto& w : app.all_windows())
    if (w->view) views.push_back({{"label", w->label}, {"window_label", w->label}});
  call.resolve(views);
}

// These two read core.view, which window_destroyed clears together with the window. The allocation
// is a place inside the window, not on the screen, so the position does not change when the window
// moves.
WINDOW_QUERY(webview_position, {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(core.view), &a);
  return position(a.x * scale(w), a.y * scale(w));
})
WINDOW_QUERY(webview_size, {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(core.view), &a);
  return size(a.width * scale(w), a.height * scale(w));
})

#undef WINDOW_QUERY

}  // namespace

// False means that the command is not one of the shell's own and the call is still unanswered.
// True means that a handler ran and answered, be it with a rejection.
bool AppCore::builtin(const std::string& command, Call& call) {
  // Built once, on the first call. The keys are views of string literals, which last as long as
  // the program, and a lookup makes no copy of the command. A new command needs an entry here to
  // be reachable.
  static const std::map<std::string_view, Builtin> table = {
      {"app:bundle_type", app_bundle_type},
      {"app:identifier", app_identifier},
      {"app:name", app_name},
      {"app:shell_version", app_shell_version},
      {"app:supports_multiple_windows", app_supports_multiple_windows},
      {"app:version", app_version},
      {"event:emit", event_emit},
      {"event:emit_to", event_emit_to},
      {"event:listen", event_listen},
      {"event:unlisten", event_unlisten},
      {"webview:get_all_webviews", webview_get_all_webviews},
      {"webview:webview_position", webview_position},
      {"webview:webview_size", webview_size},
      {"window:available_monitors", window_available_monitors},
      {"window:current_monitor", window_current_monitor},
      {"window:cursor_position", window_cursor_position},
      {"window:get_all_windows", window_get_all_windows},
      {"window:inner_position", window_inner_position},
      {"window:inner_size", window_inner_size},
      {"window:internal_toggle_maximize", window_internal_toggle_maximize},
      {"window:is_always_on_top", window_is_always_on_top},
      {"window:is_closable", window_is_closable},
      {"window:is_decorated", window_is_decorated},
      {"window:is_enabled", window_is_enabled},
      {"window:is_focused", window_is_focused},
      {"window:is_fullscreen", window_is_fullscreen},
      {"window:is_maximizable", window_is_maximizable},
      {"window:is_maximized", window_is_maximized},
      {"window:is_minimizable", window_is_minimizable},
      {"window:is_minimized", window_is_minimized},
      {"window:is_resizable", window_is_resizable},
      {"window:is_visible", window_is_visible},
      {"window:monitor_from_point", window_monitor_from_point},
      {"window:outer_position", window_outer_position},
      {"window:outer_size", window_outer_size},
      {"window:primary_monitor", window_primary_monitor},
      {"window:scale_factor", window_scale_factor},
      {"window:theme", window_theme},
      {"window:title", window_title},
  };
  auto it = table.find(command);
  if (it == table.end()) return false;
  it->second(*this, call);
  return true;
}

}  // namespace wshell
