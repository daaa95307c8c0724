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
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kovra {

namespace {

// The start-up hand-off while it may still run; joined before the process ends. It starts before
// the display opens and gets the main window once it is built, or nothing when it is not. The
// promise is kept on the main thread only.
std::thread handoff;
std::promise<std::optional<wshell::Window>> main_window;
bool main_window_given = false;

void give_main_window(std::optional<wshell::Window> window) {
  if (std::exchange(main_window_given, true)) return;
  main_window.set_value(std::move(window));
}

// An http(s) start page is loaded as it is; anything else opens the embedded page.
std::string first_page_url(const std::string& start_page) {
  if (!start_page.starts_with("http")) return wshell::Address::content("index.html").url;
  auto parsed = url::parse(start_page);
  if (!parsed) {
    std::fputs("invalid start address\n", stderr);
    std::abort();
  }
  return parsed->href();
}

void open_first_page(std::future<std::optional<wshell::Window>> window, const std::string& start_address) {
  std::string url = first_page_url(start_page_handoff(start_address));
  std::optional<wshell::Window> main = window.get();
  // A window that did not open, or closed before its first page came, has nothing to load or watch.
  if (!main || !main->navigate(url)) return;
  if (shared_signin_enabled()) {
    main->on_event(signin_focus_listener(*main, start_address));
    spawn_signin_watcher(*main, start_address);
  }
}

}  // namespace

void begin_start_up(std::string start_address) {
  try {
    handoff = std::thread(open_first_page, main_window.get_future(), std::move(start_address));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

wshell::Result<void> setup_main_window(wshell::App& app, SetupCapture capture) {
  app.manage<UpdateSlot>();
  app.manage<InstallerSlot>();

  wshell::WindowSpec spec{
      .label = "main",
      .address = wshell::Address::none(),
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
  if (!window) return wshell::Error{window.error()};  // the hand-off gets no window at the exit
  wshell::Window main = window.value();

  (void)main.with_webview(enable_media_settings);
  if (capture.start_address.starts_with("http")) {
    std::optional<std::string> host;
    if (auto start = url::parse(capture.start_address); start && start->has_host()) host = start->hostname();
    (void)main.with_webview([host](WebKitWebView* view) { connect_permission_handler(view, host); });
  }

  give_main_window(std::move(main));
  return {};
}

void wait_for_start_up() {
  give_main_window(std::nullopt);  // when the window was never built
  if (handoff.joinable()) handoff.join();
}

}  // namespace kovra
