#include "webview_policy.h"

#include <url/url.h>

#include <webkit2/webkit2.h>

namespace kovra {

namespace {

struct PermissionData {
  std::optional<std::string> host;
};

bool grantable(GType type) {
  return g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
         g_type_is_a(type, webkit_user_media_permission_request_get_type());
}

// Judged by the main frame's address, not by the frame that asks.
bool on_permission_host(WebKitWebView* view, const PermissionData& data) {
  const char* current = webkit_web_view_get_uri(view);
  if (!current || !data.host) return false;
  auto page = url::parse(current);
  return page && page->has_host() && page->hostname() == *data.host;
}

gboolean webview_permission_handler(WebKitWebView* view, WebKitPermissionRequest* request, gpointer user_data) {
  const auto& data = *static_cast<const PermissionData*>(user_data);
  if (on_permission_host(view, data) && grantable(G_OBJECT_TYPE(request)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;  // WebKit's own default never answers for this view
}

void webview_permission_data_free(gpointer user_data, GClosure*) { delete static_cast<PermissionData*>(user_data); }

}  // namespace

void enable_media_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!settings) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

void connect_permission_handler(WebKitWebView* view, std::optional<std::string> permission_host) {
  g_signal_connect_data(view, "permission-request", G_CALLBACK(webview_permission_handler),
                        new PermissionData{std::move(permission_host)}, webview_permission_data_free,
                        GConnectFlags{});
}

}  // namespace kovra
