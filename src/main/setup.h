// The setup hook: registers the upload slots and opens the main window.
#pragma once

#include <wshell/shell.h>

#include <string>

namespace kovra {

struct SetupCapture {
  std::string window_title;
  std::string start_address;
};

wshell::Result<void> setup_main_window(wshell::App& app, SetupCapture capture);

}  // namespace kovra
