// Start-up values: the panel and start addresses, the window title and the boot language by
// locale, and the start-up script that hands the page its values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovra {

// The platform web origin followed by the panel path: fixed for the life of the process.
const std::string& panel_address();

// The first argument after the program's name when it is an https address on the panel's host
// (its text unchanged), else the panel address.
std::string start_address(const std::vector<std::string>& args, std::string_view panel);

// From LC_ALL / LC_MESSAGES / LANG, and LANGUAGE: the Persian title or the English one.
std::string window_title_for_locale();

// The two-byte language of the first of LC_ALL, LC_MESSAGES, LANG that has one, else empty.
std::string boot_language();

// A JavaScript string literal for `text`: quotes, backslashes and control characters escaped,
// combining and unprintable characters as \u{hex}; everything else unchanged.
std::string js_quote(std::string_view text);

// The main window's start-up script: the start address and boot language, then the page script.
std::string init_script_main(std::string_view start_address, std::string_view boot_language);
// A further window's: the panel address (serialised) only, then the page script.
std::string init_script_window(std::string_view panel_address);

}  // namespace kovra
