#pragma once

#include <filesystem>

namespace kovra {

// Creates `folder` with mode `mode` and any missing parents with mode `parent_mode` (both before
// the umask). A folder that exists already is fine. Answers 0 or the error number.
int make_folders(const std::filesystem::path& folder, unsigned mode = 0777, unsigned parent_mode = 0777);

}  // namespace kovra
