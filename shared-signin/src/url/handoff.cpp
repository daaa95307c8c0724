#include "url/handoff.h"

#include <kovra/build_settings.h>

#include "white_space.h"

namespace signin {

std::string session_url(std::string_view ticket, std::string_view next) {
  return std::string(kovra::settings::platform_origin) + "/api/sso/session?ticket=" + percent_encode_component(ticket) +
         "&next=" + percent_encode_component(next);
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string next_path(std::string_view address) {
  std::string_view rest = trim_white_space(address);
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  rest.remove_prefix(start);
  while (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') rest.remove_prefix(1);
  std::string path;
  path.reserve(rest.size() + 1);
  if (rest.front() != '/') path += '/';
  path += rest;
  return path;
}

}  // namespace signin
