#pragma once
#include <string_view>

namespace signin {

// Well-formed UTF-8 (no surrogates, no over-long forms, nothing above U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace signin
