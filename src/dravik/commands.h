// The app-store commands: install and listing run as tasks of the run time (the router spawns the
// coroutine), launch runs in place on the event-loop thread.
#pragma once

#include <asio/awaitable.hpp>
#include <wshell/shell.h>

namespace kovra {

asio::awaitable<void> kovra_dravik_install(wshell::Call call);  // installer slot; "kind"?
asio::awaitable<void> kovra_dravik_installed(wshell::Call call);
void kovra_dravik_launch(wshell::Call& call);  // "path"

}  // namespace kovra
