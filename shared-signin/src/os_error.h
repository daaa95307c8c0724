#pragma once
#include <string>

namespace signin {

// The C library's message for `err` and the number: "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace signin
