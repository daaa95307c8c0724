#include "setup.h"

#include "signin/handoff.h"
#include "signin/jobs.h"
#include "signin/watcher.h"
#include "slots/download_slot.h"
#include "start.h"
#include "webview_policy.h"

#include <url/url.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace kovra {

wshell::Result<void> setup_main_window(wshell::App& app, SetupCapture capture) {
  app.manage<UpdateSlot>();
  app.manage<InstallerSlot>();

  const std::string start_page = start_page_handoff(capture.start_address);

  wshell::Address address = wshell::Address::content("index.html");
  if (start_page.starts_with("http")) {
    auto parsed = url::parse(start_page);
    if (!parsed) {
      std::fputs("invalid start address\n", stderr);
      std::abort();
    }
    address = wshell::Address::external(parsed->href());
  }

  wshell::WindowSpec spec{
      .label = "main",
      .address = std::move(address),
      .title = std::move(capture.window_title),
      .inner_size = {1280, 800},
      .min_inner_size = wshell::Size{480, 360},
      .maximized = true,
      .visible = true,
      .focused = true,
      .resizable = true,
      .decorations = true,
      .init_scripts = {init_script_main(capture.start_address, boot_language())},
  };
  auto window = app.create_window(std::move(spec));
  if (!window) return wshell::Error{window.error()};
  const wshell::Window& main = window.value();

  (void)main.with_webview(enable_media_settings);
  if (capture.start_address.starts_with("http")) {
    std::optional<std::string> host;
    if (auto start = url::parse(capture.start_address); start && start->has_host()) host = start->hostname();
    (void)main.with_webview([host](WebKitWebView* view) { connect_permission_handler(view, host); });
  }

  if (shared_signin_enabled()) {
    main.on_event(signin_focus_listener(main, capture.start_address));
    spawn_signin_watcher(main, capture.start_address);
  }
  return {};
}

}  // namespace kovra
