// How a window gets its page back: after its web process ended abnormally, after a load failed
// for a network reason, and when the user asks for it (F5, Ctrl+R). The decisions are pure
// functions here; recovery.cpp wires them to the web view's signals.
#pragma once

#include <gdk/gdk.h>
#include <glib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace wshell {

struct AppCore;
struct WindowCore;

namespace recovery {

// A crash this soon after the last reload that a crash caused is a crash loop: the window then
// shows the crash page instead of loading the page once more.
inline constexpr std::chrono::seconds crash_loop_window{60};
// Served under the content scheme while a window has a crashed page to offer again.
inline constexpr std::string_view crash_page_path = "/.wshell/crashed.html";

enum class Failure {
  other,        // not retried on its own: cancelled, refused by policy, not http(s), ...
  network,      // the platform could not be reached: retried
  certificate,  // the server's certificate was not accepted: never retried on its own
};

// A failed main-frame load of `uri` (`tls_errors`: WebKit reported certificate errors for it).
Failure classify(std::string_view uri, GQuark domain, int code, bool tls_errors);

// The pause before retry number `attempt` (0 for the first): 2 s, doubling, at most 60 s.
std::chrono::milliseconds retry_pause(int attempt);

// F5, or Ctrl+R, with no Alt or Super held (Shift may be). `keyvals_of_key` are the symbols of the
// pressed key in every layout group, so that Ctrl+R works under a non-Latin layout too.
bool is_reload_key(guint keyval, GdkModifierType state, std::span<const guint> keyvals_of_key);

// The crash page offering `address` again.
std::string crash_page(std::string_view address);

// Connects a new window's recovery to its web view and window; `home` is what it opened first.
void watch(const std::shared_ptr<WindowCore>& window, std::string home);

// The crash page for the window of `view`, when it has a crashed page to offer. Main thread.
std::optional<std::string> crash_page_for(AppCore& app, WebKitWebView* view);

}  // namespace recovery
}  // namespace wshell
