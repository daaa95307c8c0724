#pragma once

#include "slots/result.h"

#include <string>
#include <string_view>

namespace kovra {

// Decodes standard base64 (RFC 4648 alphabet). Tab, line feed, carriage return and space are
// skipped; the first "=" ends the text; leftover bits are dropped, so padding is optional. Any
// other byte fails with "bad base64".
Result<std::string> decode_base64(std::string_view text);

}  // namespace kovra
