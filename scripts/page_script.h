// The injected page script (page-script.js), embedded at build time.
#pragma once

#include <string_view>

namespace kovra {

extern const std::string_view page_script;

}  // namespace kovra
