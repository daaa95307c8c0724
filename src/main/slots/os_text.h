// Texts as the pages see them: the C library's error message with its number, and file-system
// bytes turned into valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

// "{message} (os error {number})".
std::string os_error_text(int error_number);

// Each maximal ill-formed UTF-8 subsequence becomes one U+FFFD; valid text passes unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kovra
