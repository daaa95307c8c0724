#include "persian_locale.h"

#include <array>
#include <string>

#include "white_space.h"

namespace signin {

bool is_persian_locale(std::string_view value) {
  std::string_view language = trim_white_space(value);
  language = language.substr(0, language.find_first_of("-.@_"));
  if (language.size() < 2 || language.size() > 3) return false;
  std::string lower(language);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 5> persian = {"fa", "fas", "per", "pes", "prs"};
  for (auto code : persian) {
    if (lower == code) return true;
  }
  return false;
}

}  // namespace signin
