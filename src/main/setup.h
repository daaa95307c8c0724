// The setup hook: registers the upload slots and opens the main window, whose first page the
// start-up hand-off chooses beside the event loop.
#pragma once

#include <wshell/shell.h>

#include <string>

namespace kovra {

struct SetupCapture {
  std::string window_title;
  std::string start_address;
};

// Starts the start-up hand-off for the main window's first page. It needs no display: it runs
// while GTK starts and the window is built, and loads the page once both it and the window are
// there.
void begin_start_up(std::string start_address);

wshell::Result<void> setup_main_window(wshell::App& app, SetupCapture capture);

// Waits for the start-up hand-off when the event loop ended first: a sign-in it has rotated with
// the platform must reach the keyring whole, or every program sharing it would lose it.
void wait_for_start_up();

}  // namespace kovra
