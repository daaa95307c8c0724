// Byte-level helpers shared by the parser and the host parser: percent-encode sets, percent
// decoding, UTF-8 repair. Everything works on UTF-8 bytes; a non-ASCII code point is in every
// encode set, so encoding it byte by byte is encoding it whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/utf8.h>

namespace url::detail {

enum EncodeSet : std::uint8_t {
  c0_control_set = 1 << 0,
  fragment_set = 1 << 1,
  query_set = 1 << 2,
  special_query_set = 1 << 3,
  path_set = 1 << 4,
  userinfo_set = 1 << 5,
};

inline constexpr std::array<std::uint8_t, 256> encode_sets = [] {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t all = c0_control_set | fragment_set | query_set | special_query_set |
                               path_set | userinfo_set;
  for (int c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7e) t[c] = all;
  // Each set below also holds every later one: query ⊂ special query, query ⊂ path ⊂ userinfo.
  add(" \"<>", fragment_set | query_set | special_query_set | path_set | userinfo_set);
  add("`", fragment_set | path_set | userinfo_set);
  add("#", query_set | special_query_set | path_set | userinfo_set);
  add("'", special_query_set);
  add("?^{}", path_set | userinfo_set);
  add("/:;=@[\\]|", userinfo_set);
  return t;
}();

inline bool in_set(EncodeSet set, unsigned char c) { return (encode_sets[c] & set) != 0; }

inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_set(set, c)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xf];
}

inline void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!in_set(set, c)) continue;
    out.append(text.substr(plain, i - plain));
    append_encoded(out, c, set);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
inline int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Every "%XX" becomes its byte; a '%' not followed by two hex digits stays as it is.
inline std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at the start of `in`, or 0 when it is ill-formed
// (a lone lead byte, a stray continuation, an overlong form, a surrogate, beyond U+10FFFF).
inline std::size_t utf8_sequence_length(std::string_view in) {
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(in.data(), i, static_cast<int32_t>(in.size()), c);
  return c < 0 ? 0 : static_cast<std::size_t>(i);
}

// The decoder's repair: each maximal ill-formed subpart becomes one U+FFFD (ICU's U8_NEXT skips
// exactly such a subpart).
inline void append_repaired_utf8(std::string& out, std::string_view in) {
  const auto size = static_cast<int32_t>(in.size());
  for (int32_t i = 0; i < size;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(in.data(), i, size, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(in.substr(start, i - start));
  }
}

inline bool is_valid_utf8(std::string_view in) {
  while (!in.empty()) {
    std::size_t n = utf8_sequence_length(in);
    if (n == 0) return false;
    in.remove_prefix(n);
  }
  return true;
}

}  // namespace url::detail
