#pragma once

#include "slots/result.h"

#include <string>
#include <string_view>

namespace kovra {

// Reduces an uploaded file's name to a plain name of ASCII letters, digits, "-", "." and "_"
// that can only sit directly inside its folder, and requires an installer suffix
// (".exe", ".msi", ".appimage", ".deb", any letter case). Errors: "bad installer name",
// "unsupported installer kind".
Result<std::string> check_installer_name(std::string_view name);

}  // namespace kovra
