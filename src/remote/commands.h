// The remote-desktop page commands. All four run as tasks of the run time (the router spawns the
// coroutine) and wait for their child processes in the task.
#pragma once

#include <asio/awaitable.hpp>
#include <wshell/shell.h>

namespace kovra {

asio::awaitable<void> kovra_rd_start(wshell::Call call);
asio::awaitable<void> kovra_rd_set_password(wshell::Call call);  // "password"
asio::awaitable<void> kovra_rd_new_password(wshell::Call call);
asio::awaitable<void> kovra_rd_info(wshell::Call call);

}  // namespace kovra
