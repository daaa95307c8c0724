#pragma once
#include <string_view>

namespace signin {

// True when a locale value (LANG, or one entry of LANGUAGE) names the Persian language.
bool is_persian_locale(std::string_view value);

}  // namespace signin
