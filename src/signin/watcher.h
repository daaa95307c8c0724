// Following a sign-out made in another of the user's Kovra programs (or by this one's own page):
// when the sign-out marker moves past the value this process has last seen, the main web view
// loses its browsing data and shows the start address again, where the page asks for a sign-in.
#pragma once

#include <wshell/shell.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kovra {

// The marker value this process has last seen or caused; 0 until start-up reads it. Written
// with single exchanges by the start-up hand-off, the forget-here command and the check below.
inline std::atomic<std::int64_t> last_signed_out_at{0};

// Clears the view and loads the start address when the marker is newer than the last value
// seen. False once the view no longer answers (its window is gone).
bool check_signed_out_elsewhere(const wshell::Window& view, const std::string& start_address);

// Checks every 1.5 s until the view no longer answers.
void signin_watcher_thread(wshell::Window view, std::string start_address);

// Starts signin_watcher_thread on a detached thread of its own; the program stops if it cannot.
void spawn_signin_watcher(wshell::Window view, std::string start_address);

// A window-event listener that checks whenever the window gains focus.
std::function<void(const wshell::WindowEvent&)> signin_focus_listener(wshell::Window view, std::string start_address);

}  // namespace kovra
