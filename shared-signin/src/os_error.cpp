#include "os_error.h"

#include <cstring>

namespace signin {

std::string os_error(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace signin
