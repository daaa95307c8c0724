// The window-less command-line options: each prints one line and answers the exit code. Both
// work while shared sign-in is switched off. An answer that cannot be written to standard output
// is reported on standard error, with exit code 1.
#pragma once

namespace kovra {

// "shared sign-in: signed in" or "...: signed out" (also when the keyring fails); 0.
int signin_state_option();

// Signs out everywhere: "shared sign-in: signed out (record removed|no record)" and 0, or
// "shared sign-in: sign-out failed (WORD)" on standard error and 2.
int signout_option();

}  // namespace kovra
