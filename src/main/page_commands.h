// The own-page check and the commands that only the application's own page may use.
#pragma once

#include <wshell/shell.h>

namespace kovra {

// True only for the window labelled "main" while its web view shows an https page on the panel
// address's host (port, path, query and fragment are not compared).
bool is_own_page(const wshell::Window& window);

void kovra_gate_open(wshell::Call& call);  // calling window; shows it
void kovra_gate_show(wshell::Call& call);  // the same
void kovra_app_ready(wshell::Call& call);  // calling window; null for the own page

}  // namespace kovra
