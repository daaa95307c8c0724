#pragma once
#include <filesystem>

namespace signin {

// Creates `dir` and its missing parents with mode 0777 before the umask, as every sharing
// program does; an existing directory is fine. 0 or the errno.
int make_dirs(const std::filesystem::path& dir);

}  // namespace signin
