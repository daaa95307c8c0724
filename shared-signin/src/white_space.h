#pragma once
#include <string_view>

namespace signin {

// Trims Unicode White_Space from both ends of UTF-8 text. Ill-formed bytes are never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace signin
