#include "slots/installer_name.h"

#include <array>

namespace kovra {

namespace {

bool kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  text.remove_prefix(text.size() - lower_suffix.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> check_installer_name(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);

  std::string clean;
  clean.reserve(name.size());
  for (char c : name)
    if (kept(c)) clean.push_back(c);

  auto first = clean.find_first_not_of('.');
  if (first == std::string::npos) {
    clean.clear();
  } else {
    clean.erase(clean.find_last_not_of('.') + 1);
    clean.erase(0, first);
  }
  if (clean.empty() || clean.size() > 128) return Error{"bad installer name"};

  constexpr std::array<std::string_view, 4> suffixes{".exe", ".msi", ".appimage", ".deb"};
  for (auto suffix : suffixes)
    if (ends_with_ignoring_case(clean, suffix)) return clean;
  return Error{"unsupported installer kind"};
}

}  // namespace kovra
