// One embedded asset as the build stores it: its path and its Brotli-compressed bytes.
#pragma once

#include <string_view>

namespace kovra {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view brotli;
};

}  // namespace kovra
