// The sign-in log: one line on standard error, "[kovra-signin] " and the message.
#pragma once
#include <string_view>

namespace signin {

void log_line(std::string_view message);

}  // namespace signin
