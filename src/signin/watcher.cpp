/*
 * Compares the sign-out marker with last_signed_out_at and resets the view when the marker is
 * newer. The polling thread and the focus listener share one check and that atomic; the check's
 * false result ends the thread's loop.
 */
#include "watcher.h"

#include "log.h"

#include <marker.h>
#include <signin_dir.h>
#include <url/url.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace kovra {

bool check_signed_out_elsewhere(const wshell::Window& view, const std::string& start_address) {
  std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  // A load and then an exchange, not one compare-and-exchange: a focus check racing the
  // watcher may act on the same sign-out twice, which only reloads the page once more.
  if (marker > last_signed_out_at.load()) {
    // Recorded before the clearing starts, so a check that begins meanwhile finds nothing new.
    last_signed_out_at.exchange(marker);
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    (void)view.clear_browsing_data();
    if (auto start = url::parse(start_address)) return view.navigate(start->href()).ok();
  }
  // With nothing to do, asking for the address only tests whether the view still answers.
  return view.url().ok();
}

void signin_watcher_thread(wshell::Window view, std::string start_address) {
  using namespace std::chrono_literals;
  // Sleeps first, so the first check comes 1.5 s after the start.
  do std::this_thread::sleep_for(1500ms);
  while (check_signed_out_elsewhere(view, start_address));
}

void spawn_signin_watcher(wshell::Window view, std::string start_address) {
  try {
    std::thread(signin_watcher_thread, std::move(view), std::move(start_address)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

std::function<void(const wshell::WindowEvent&)> signin_focus_listener(wshell::Window view, std::string start_address) {
  return [view = std::move(view), start = std::move(start_address)](const wshell::WindowEvent& event) {
    // The result is dropped because there is no loop to end here.
    if (event.kind == wshell::WindowEvent::Kind::focus && event.focused) (void)check_signed_out_elsewhere(view, start);
  };
}

}  // namespace kovra
