// The main web view's media settings and permission policy: WebRTC and media streams on, and
// location, camera and microphone granted only while the view shows a page on the start
// address's host. Every other permission request is refused.
#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace kovra {

void enable_media_settings(WebKitWebView* view);

// Answers every permission request of `view` from now on. `permission_host`: the start address's
// host as the URL parser serialises it; nothing refuses every request.
void connect_permission_handler(WebKitWebView* view, std::optional<std::string> permission_host);

}  // namespace kovra
