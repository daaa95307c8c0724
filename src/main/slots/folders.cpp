#include "slots/folders.h"

#include <cerrno>
#include <sys/stat.h>

namespace kovra {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int make_folders(const std::filesystem::path& folder, unsigned mode, unsigned parent_mode) {
  if (folder.empty()) return 0;
  if (::mkdir(folder.c_str(), mode) == 0) return 0;
  int failed = errno;
  if (failed == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    if (int parent = make_folders(folder.parent_path(), parent_mode, parent_mode)) return parent;
    if (::mkdir(folder.c_str(), mode) == 0) return 0;
    failed = errno;
  }
  return is_folder(folder) ? 0 : failed;
}

}  // namespace kovra
