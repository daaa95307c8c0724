/*
 * Brings a window's page back after a web process crash, a failed load or the reload key. watch
 * connects the signal handlers, which share the window's Recovery state and each hold a strong
 * reference to its core. A failed load is classified, and a network failure sets a timer whose
 * pause grows with each repeat until a page commits, the user reloads or another kind of failure
 * ends the series. A crash loads the page again, but a second one soon after leads to the crash
 * page, which is built here around the address remembered in the state.
 */
#include "recovery.h"

#include "core.h"

#include <algorithm>
#include <cstdio>

namespace wshell::recovery {

namespace {

using WindowRef = std::shared_ptr<WindowCore>;
using Clock = std::chrono::steady_clock;

gpointer hold(const WindowRef& w) { return new WindowRef(w); }
void release(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }
WindowRef& ref(gpointer data) { return *static_cast<WindowRef*>(data); }

std::string crash_page_address() { return std::string(content_scheme) + "://localhost" + std::string(crash_page_path); }

std::string current_address(WindowCore& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  return uri ? uri : "";
}

void log(const WindowCore& w, const char* what) { std::fprintf(stderr, "window \"%s\": %s\n", w.label.c_str(), what); }

// Ends the whole series: with the address cleared, even the same page failing again starts at
// attempt 0.
void cancel_retry(WindowCore::Recovery& r) {
  if (r.retry_source) g_source_remove(std::exchange(r.retry_source, 0));
  r.retry_address.clear();
  r.retry_attempt = 0;
}

// Leaves retry_address and retry_attempt as they are, so that another failure of this address
// counts as the next attempt and waits longer.
void retry_now(WindowCore& w) {
  auto& r = w.recovery;
  if (r.retry_source) g_source_remove(std::exchange(r.retry_source, 0));
  if (w.view && !r.retry_address.empty()) webkit_web_view_load_uri(w.view, r.retry_address.c_str());
}

void schedule_retry(const WindowRef& w, const std::string& address) {
  auto& r = w->recovery;
  // The first failure of an address is attempt 0 and waits 2 s, a second one of the same address
  // is attempt 1 and waits 4 s; a different address starts at 0 again.
  r.retry_attempt = r.retry_address == address ? r.retry_attempt + 1 : 0;
  r.retry_address = address;
  if (r.retry_source) g_source_remove(r.retry_source);
  r.retry_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(retry_pause(r.retry_attempt).count()),
      [](gpointer data) -> gboolean {
        auto& w = ref(data);
        // Cleared before retry_now, which would otherwise remove the running source by its id;
        // on_load_changed also takes a nonzero id to mean that a retry is still waiting.
        w->recovery.retry_source = 0;  // this source ends now
        retry_now(*w);
        return G_SOURCE_REMOVE;
      },
      new WindowRef(w), [](gpointer data) { delete static_cast<WindowRef*>(data); });
}

// The user's reload: the crash page tries its page again, anything else loads anew; a retry that
// was due starts over.
void reload(WindowCore& w) {
  if (!w.view) return;
  // Comes before the load, so that the timer cannot fire later and replace the page the user asked
  // for.
  cancel_retry(w.recovery);
  auto here = current_address(w);
  if (here == crash_page_address() && w.recovery.crashed) webkit_web_view_load_uri(w.view, w.recovery.crashed->c_str());
  else if (here.empty()) {
    // No address means that no page has come yet, so there is nothing to reload but the first
    // address, if one is known.
    if (!w.recovery.home.empty()) webkit_web_view_load_uri(w.view, w.recovery.home.c_str());
  }
  else webkit_web_view_reload(w.view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& w = *ref(data);
  auto& r = w.recovery;
  if (event == WEBKIT_LOAD_STARTED) {
    // on_tls_errors sets this before the load fails and on_load_failed reads it, so a value left
    // from an earlier load must not carry over.
    r.tls_errors = false;
    // The mark on_load_failed left passes to the load that starts next. The error page's own start
    // and commit thereby leave the waiting retry alone, where an ordinary commit would cancel it.
    r.error_page = std::exchange(r.error_page_next, false);
    // Another page was asked for: the retry of the failed one is no longer wanted.
    if (!r.error_page && r.retry_source && current_address(w) != r.retry_address) cancel_retry(r);
  } else if (event == WEBKIT_LOAD_COMMITTED && !r.error_page) {
    // The crash page must not clear the address it offers: reload and crash_page_for still need
    // it.
    if (current_address(w) != crash_page_address()) r.crashed.reset();
    cancel_retry(r);
  }
}

gboolean on_tls_errors(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  ref(data)->recovery.tls_errors = true;
  // Not handled here, so the load goes on to fail and on_load_failed finds the flag set.
  return FALSE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer data) {
  auto& w = ref(data);
  auto& r = w->recovery;
  // WebKit's own handler, which runs after this one, shows its error page for all but these.
  r.error_page_next = !(g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR);
  // A page that failed once it had begun to show stays as it is.
  if (event == WEBKIT_LOAD_COMMITTED) return FALSE;
  auto kind = classify(uri ? uri : "", error->domain, error->code, r.tls_errors);
  // A cancelled load leaves a waiting retry untouched, since a load is also cancelled when another
  // replaces it, and on_load_changed decides about that case. Other failures end the series.
  if (kind == Failure::network) schedule_retry(w, uri);
  else if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) cancel_retry(r);
  return FALSE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto& w = *ref(data);
  // Brings a waiting retry forward instead of sitting out its pause, which can be as long as a
  // minute. With no retry waiting, a network change loads nothing.
  if (available && w.recovery.retry_source) retry_now(w);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& w = *ref(data);
  // Iterates over a copy, because a listener that calls Window::on_event here appends to the
  // original at once.
  auto listeners = w.listeners;
  for (auto& l : listeners) l(WindowEvent{WindowEvent::Kind::page_lost});
  auto& r = w.recovery;
  // Ended on request through WebKit's API: the listeners are told, but nothing is loaded again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto address = current_address(w);
  // When the crash page's own process ends, the page it stands for is meant; otherwise the crash
  // page would be remembered as the page to offer.
  if (address == crash_page_address()) address = r.crashed.value_or(r.home);
  else if (address.empty()) address = r.home;
  // No page had come yet: the next one starts a web process of its own.
  if (address.empty()) return;
  auto now = Clock::now();
  // After a reload at 0 s, a crash at 40 s shows the crash page, while one at 75 s loads the page
  // again and starts a new minute.
  if (r.last_crash_reload && now - *r.last_crash_reload < crash_loop_window) {
    log(w, "the web process ended again soon after its page was loaded again; showing the crash page");
    cancel_retry(r);
    // Set before the load, because crash_page_for has a page to give only while this holds an
    // address.
    r.crashed = address;
    webkit_web_view_load_uri(view, crash_page_address().c_str());
    return;
  }
  log(w, "the web process ended unexpectedly; loading its page again");
  r.last_crash_reload = now;
  webkit_web_view_load_uri(view, address.c_str());
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  guint* keyvals = nullptr;
  gint n = 0;
  auto* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  // On failure the count becomes 0, so that is_reload_key gets an empty span and judges by keyval
  // alone.
  if (!gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, nullptr, &keyvals, &n)) n = 0;
  bool reload_key = is_reload_key(event->keyval, static_cast<GdkModifierType>(event->state),
                                  std::span<const guint>(keyvals, static_cast<std::size_t>(n)));
  // The span above points into this array, so it is freed only after the check.
  g_free(keyvals);
  if (!reload_key) return FALSE;
  reload(*ref(data));
  // TRUE stops the window's default handler, so the page does not see the key as well.
  return TRUE;
}

// The timer and the network monitor do not belong to the widget, so they are detached by hand;
// each removal also drops that connection's reference to the core.
void on_destroy(GtkWidget*, gpointer data) {
  auto& r = ref(data)->recovery;
  if (r.retry_source) g_source_remove(std::exchange(r.retry_source, 0));
  if (r.network_handler)
    g_signal_handler_disconnect(g_network_monitor_get_default(), std::exchange(r.network_handler, 0));
}

// Covers both quote characters as well, since the address is written into a quoted attribute of
// the crash page and must not end it.
void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

}  // namespace

Failure classify(std::string_view uri, GQuark domain, int code, bool tls_errors) {
  if (!uri.starts_with("https:") && !uri.starts_with("http:")) return Failure::other;
  // Comes before the look at the domain, so that a certificate failure is not retried, whatever
  // error code it arrives with.
  if (tls_errors) return Failure::certificate;
  if (domain == G_TLS_ERROR)
    return code == G_TLS_ERROR_BAD_CERTIFICATE || code == G_TLS_ERROR_CERTIFICATE_REQUIRED ||
                   code == G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD
               ? Failure::certificate
               : Failure::network;  // a handshake cut short: the server or the way to it is down
  if (domain == G_IO_ERROR) return code == G_IO_ERROR_CANCELLED ? Failure::other : Failure::network;
  if (domain == G_RESOLVER_ERROR) return Failure::network;
  if (domain == WEBKIT_NETWORK_ERROR)
    return code == WEBKIT_NETWORK_ERROR_FAILED || code == WEBKIT_NETWORK_ERROR_TRANSPORT ? Failure::network
                                                                                          : Failure::other;
  return Failure::other;
}

std::chrono::milliseconds retry_pause(int attempt) {
  constexpr std::chrono::milliseconds first{2000}, most{60000};
  auto pause = first;
  // Attempt 0 gives 2 s, attempt 1 gives 4 s and attempt 4 gives 32 s; attempt 5 reaches 64 s and
  // is cut to 60 s. The doubling stops there, so a large attempt cannot overflow.
  for (int i = 0; i < attempt && pause < most; ++i) pause *= 2;
  return std::min(pause, most);
}

bool is_reload_key(guint keyval, GdkModifierType state, std::span<const guint> keyvals_of_key) {
  constexpr guint others = GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
  if (state & others) return false;
  if (keyval == GDK_KEY_F5) return true;
  if (!(state & GDK_CONTROL_MASK)) return false;
  guint lower = gdk_keyval_to_lower(keyval);
  // A Latin letter decides alone: a key giving p in the active Dvorak group does not reload,
  // although it is r in a US group. Lowering the symbol first lets Shift or Caps Lock be on.
  if (lower >= GDK_KEY_a && lower <= GDK_KEY_z) return lower == GDK_KEY_r;
  // A key that gives no Latin letter in the active group: R if it is R in another group.
  return std::any_of(keyvals_of_key.begin(), keyvals_of_key.end(),
                     [](guint k) { return gdk_keyval_to_lower(k) == GDK_KEY_r; });
}

std::string crash_page(std::string_view address) {
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>This page stopped</title><style>"
      "body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
      "font:16px/1.5 system-ui,sans-serif;background:#f4f4f4;color:#222}"
      "main{max-width:34em;padding:2em}h1{font-size:1.4em;margin:0 0 .5em}"
      "a{display:inline-block;margin-top:1em;padding:.5em 1.4em;border-radius:4px;background:#2f6fdf;"
      "color:#fff;text-decoration:none}a:focus{outline:3px solid #9bbcf5}"
      "</style></head><body><main><h1>This page stopped</h1>"
      "<p>The process that shows it ended unexpectedly, and again soon after it was loaded again, so it "
      "was not loaded once more.</p><a id=\"again\" href=\"";
  escape_into(page, address);
  // The link takes the focus, so Enter alone tries the page again.
  page += "\">Try again</a></main><script>document.getElementById('again').focus()</script></body></html>";
  return page;
}

// Needs w->view and w->window already set, and is meant to run once per window, since a second
// call would connect each handler again.
void watch(const WindowRef& w, std::string home) {
  w->recovery.home = std::move(home);
  auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
    g_signal_connect_data(instance, signal, callback, hold(w), release, GConnectFlags{});
  };
  connect(w->view, "load-changed", G_CALLBACK(on_load_changed));
  connect(w->view, "load-failed", G_CALLBACK(on_load_failed));
  connect(w->view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors));
  connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
  connect(w->window, "key-press-event", G_CALLBACK(on_key_press));
  connect(w->window, "destroy", G_CALLBACK(on_destroy));
  // The monitor outlives the window: its handler goes with the window (on_destroy).
  w->recovery.network_handler =
      g_signal_connect_data(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed),
                            hold(w), release, GConnectFlags{});
}

// Gives nothing once another page has committed in that window, because on_load_changed then
// clears the address.
std::optional<std::string> crash_page_for(AppCore& app, WebKitWebView* view) {
  for (auto& w : app.all_windows())
    if (w->view == view && w->recovery.crashed) return crash_page(*w->recovery.crashed);
  return std::nullopt;
}

}  // namespace wshell::recovery
