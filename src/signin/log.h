#pragma once
#include <string_view>

namespace kovra {

// One sign-in line on standard error, "[kovra-signin] " and the message, written at once so that
// lines of different threads never interleave.
void signin_log(std::string_view message);

}  // namespace kovra
