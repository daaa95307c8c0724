#include "slots/os_text.h"

#include <unicode/utf8.h>

#include <cstring>

namespace kovra {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU variant may answer a static text instead of filling the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto size = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < size;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes.data(), i, size, c);  // skips a maximal ill-formed subpart as one
    if (c < 0)
      out.append("\xEF\xBF\xBD");
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

}  // namespace kovra
