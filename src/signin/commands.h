// The page's sign-in commands: share a sign-in with the user's other Kovra programs, ask whether
// one exists, and sign out everywhere. All but kovra_signin_forget serve only the program's own
// page and answer anything else with "no".
#pragma once

#include <wshell/shell.h>

#include <asio/awaitable.hpp>

namespace kovra {

void kovra_signin_state(wshell::Call& call);                        // calling window
asio::awaitable<void> kovra_signin_mint(wshell::Call call);         // calling window; "access"
asio::awaitable<void> kovra_signin_share(wshell::Call call);        // calling window; "ticket"
asio::awaitable<void> kovra_signin_forget(wshell::Call call);       // none
asio::awaitable<void> kovra_signin_forget_here(wshell::Call call);  // calling window

}  // namespace kovra
