/*
 * Writes one prefixed message to standard error, carrying on after short writes and interruptions.
 */
#include "log_line.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace signin {

void log_line(std::string_view message) {
  std::string line = "[kovra-signin] " + std::string(message) + "\n";
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // The rest of the line is dropped, and the caller is not told.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace signin
