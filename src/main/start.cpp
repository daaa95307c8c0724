#include "start.h"

#include "page_script.h"

#include <kovra/build_settings.h>
#include <persian_locale.h>
#include <url/url.h>
#include <white_space.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace kovra {

namespace {

bool valid_utf8(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// An environment variable that is present and valid UTF-8.
std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string_view(v);
}

std::string_view before_any(std::string_view s, std::string_view cuts) {
  auto at = s.find_first_of(cuts);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

bool is_persian_ui() {
  std::optional<std::string_view> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env(name)) {
      auto trimmed = signin::trim_white_space(*v);
      if (!trimmed.empty()) {
        locale = trimmed;
        break;
      }
    }
  }
  if (!locale) return false;
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return false;
  if (auto language = env("LANGUAGE")) {
    auto rest = signin::trim_white_space(*language);
    while (true) {
      auto colon = rest.find(':');
      auto piece = signin::trim_white_space(rest.substr(0, colon));
      if (!piece.empty()) return signin::is_persian_locale(piece);
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  return signin::is_persian_locale(*locale);
}

bool unprintable(UChar32 c) {
  if (c == 0x20) return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::string& panel_address() {
  static const std::string address = std::string(settings::platform_origin) + std::string(settings::panel_path);
  return address;
}

std::string start_address(const std::vector<std::string>& args, std::string_view panel) {
  if (args.size() < 2) return std::string(panel);
  const std::string& first = args[1];
  auto given = url::parse(first);
  auto built_in = url::parse(panel);
  if (given && built_in && given->scheme() == "https" && given->has_host() && given->hostname() == built_in->hostname())
    return first;
  return std::string(panel);
}

std::string window_title_for_locale() {
  if (is_persian_ui() || signin::trim_white_space(settings::title_en).empty()) return std::string(settings::title_fa);
  return std::string(settings::title_en);
}

std::string boot_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env(name);
    if (!v) continue;
    auto part = before_any(*v, "_.-@");
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(part.data(), static_cast<int32_t>(part.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    if (lower.size() == 2) return lower;
  }
  return "";
}

std::string js_quote(std::string_view text) {
  std::string out = "\"";
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0) c = 0xFFFD;  // an ill-formed sequence reads as the replacement character
    else if (!u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) && !unprintable(c)) {
      out.append(text.substr(start, i - start));
      continue;
    }
    if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
  }
  return out + "\"";
}

std::string init_script_main(std::string_view start_address, std::string_view boot_language) {
  return "window.__KV_PANEL_URL=" + js_quote(start_address) + ";\nwindow.__KV_BOOT_LANG=" + js_quote(boot_language) +
         ";\n" + std::string(page_script);
}

std::string init_script_window(std::string_view panel_address) {
  return "window.__KV_PANEL_URL=" + js_quote(panel_address) + ";\n" + std::string(page_script);
}

}  // namespace kovra
