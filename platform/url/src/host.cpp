/*
 * Turns the host part of a URL into its canonical text, or gives nullopt when it is invalid.
 * parse_host picks the route: bracketed input is read as IPv6, an opaque host is checked and
 * percent-encoded, and anything else goes through domain_to_ascii. The IPv4 test comes after that
 * conversion, because mapping can turn other characters, such as full-width digits, into ASCII
 * ones. Numeric addresses are parsed to integers and written out again, so different spellings of
 * one address give the same text. The state kept between calls is a single ICU instance, created
 * on first use.
 */
#include "host.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <utility>

#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include "text.h"
#include "url/url.h"

namespace url::detail {
namespace {

// '%' is not listed, so an opaque host may contain percent-escapes; the domain check below adds
// it.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// parse_host has decoded a domain once before this check, so a '%' still present is refused:
// "%2541" decodes to "%41" and fails.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// ---- IPv4 ----------------------------------------------------------------------------------

// Any value past this is too big for an address; stopping here keeps long inputs from overflowing.
constexpr std::uint64_t saturated = std::uint64_t{1} << 40;

// One dotted part: decimal, "0x" hexadecimal or "0"-prefixed octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is an error, which is how "1..2" fails in parse_ipv4.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves no digits and gives 0. A lone "0" is too short for either prefix and stays
  // decimal, while "08" is read as octal and fails on the 8.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    bool digit = radix == 16 ? is_ascii_hex(c) : c >= '0' && c < '0' + radix;
    if (!digit) return std::nullopt;
    // The value is at most 2^40 before each step, so multiplying by 16 and adding a digit stays
    // far below 64 bits. The cap is above every limit that parse_ipv4 checks, so a capped number
    // is still refused.
    value = std::min(value * radix + hex_value(c), saturated);
  }
  return value;
}

std::string_view last_label(std::string_view s) {
  auto dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

// Whether the host is meant as an IPv4 address (and so must be a valid one).
bool ends_in_a_number(std::string_view s) {
  std::string_view last = last_label(s);
  if (last.empty()) {
    // Both sizes are zero here only for empty input. Otherwise the text ends in a dot, and one
    // such dot is dropped so that "1.2.3.4." is judged by its "4".
    if (last.size() == s.size()) return false;
    s.remove_suffix(1);
    last = last_label(s);
  }
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  // Drops a single trailing dot, as ends_in_a_number does, so both functions look at the same last
  // part.
  if (s.size() > 1 && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    // Four parts are already stored and another follows, as in "1.2.3.4.5".
    if (count == numbers.size()) return std::nullopt;
    auto dot = s.find('.');
    auto number = parse_ipv4_number(s.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  // Every part but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t last = numbers[count - 1];
  // The last part fills all the bytes the others leave: below 2^32 when alone, 2^24 after one
  // part, 2^16 after two and 2^8 after three.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  // For "127.1" the last part gives 1 and 127 is shifted by 24, which makes 127.0.0.1. The checks
  // above keep the parts from overlapping, so the sum fits 32 bits.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift) out += '.';
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. `piece` is the next slot to fill, and `compress` is the
// slot just after the one zero piece that "::" stands for at least, or -1 if there was no "::".
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end gives -1, so the lookahead needs no bounds checks. The cast to unsigned
  // char keeps a 0xff byte from looking like that end mark.
  auto at = [&in](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // The colon after a piece is consumed further down, so one found here is the second of "::". A
    // second "::" would leave the number of zeros ambiguous and is refused.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither a colon nor the end, and the address is
    // refused.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 0x10 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits just read were taken as hexadecimal, so the position goes back to read them
      // again as decimal.
      p -= length;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int part = -1;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          int digit = at(p) - '0';
          // A digit after a part that is already 0 is refused, so "0" passes and "01" does not.
          if (part == 0) return std::nullopt;  // no leading zeros
          part = part == -1 ? digit : part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a piece: 1 and then 2 give 0x0102. The index moves on after the
        // second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused, so "1:" fails, while "1::" still has its second
      // colon to read here.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }

  if (compress != -1) {
    // Moves the pieces written after "::" to the end, last one first, and swaps zeros into their
    // places. For "1::2", compress is 2 and piece is 3, so one swap takes the 2 from slot 2 to
    // slot 7.
    int swaps = piece - compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps)
      std::swap(address[piece], address[compress + swaps - 1]);
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting from 1 and requiring a longer run leaves a single zero piece alone and keeps the
    // first of two equal runs.
    if (j - i > best) best = j - i, compress = i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The piece before the run has already written its colon, so one more completes "::"; at the
      // start of the address both are needed.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (v >> shift) & 0xf;
      // Leading zeros are dropped, but the last digit is written regardless, so a zero piece reads
      // "0".
      if (digit || started || shift == 0) out += hex[digit], started = true;
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Opaque hosts and domains ----------------------------------------------------------------

std::optional<std::string> parse_opaque_host(std::string_view in) {
  if (std::any_of(in.begin(), in.end(), [](char c) {
        return is_forbidden_host_code_point(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  std::string out;
  append_encoded(out, in, c0_control_set);
  return out;
}

// Options as the URL Standard sets them: CheckBidi and CheckJoiners on, UseSTD3ASCIIRules and
// Transitional_Processing off. ICU always checks hyphens and DNS lengths; those bits are
// filtered out below. The instance is immutable and shared by all threads for the process's life.
const UIDNA* uts46() {
  // Initialisation of a function-local static runs once, even with several threads calling. A
  // failed open is kept too: the null pointer makes each later uts46_to_ascii call return nullopt.
  static const UIDNA* const idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  return idna;
}

#if U_ICU_VERSION_MAJOR_NUM < 74
// UTS #46 15.1 dropped the table's ties to IDNA2003: case pairs completed after Unicode 3.2 map to
// their lowercase, the corrected CJK compatibility decompositions apply, capital sharp s maps to ß
// and the deprecated format characters are ignored. ICU before 74 carries the 15.0 table, so
// these code points are mapped here first (0: ignored); ICU maps every replacement to itself.
char32_t uts46_15_1_mapping(char32_t c) {
  // The offset keeps each letter's place in its block, so 0x10c5 becomes 0x2d25.
  if (c >= 0x10a0 && c <= 0x10c5) return c + (0x2d00 - 0x10a0);  // Georgian capitals
  if (c >= 0x206a && c <= 0x206f) return 0;
  switch (c) {
    case 0x04c0: return 0x04cf;
    case 0x180e: return 0;
    case 0x1e9e: return 0x00df;
    case 0x2132: return 0x214e;
    case 0x2183: return 0x2184;
    case 0x2f868: return 0x36fc;
    case 0x2f874: return 0x5f53;
    case 0x2f91f: return 0x243ab;
    case 0x2f95f: return 0x7aee;
    case 0x2f9bf: return 0x45d7;
    default: return c;
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 0x214e becomes e2 85 8e.
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// `name` is well-formed UTF-8.
std::string apply_uts46_15_1(std::string_view name) {
  std::string out;
  // No replacement takes more bytes than the character it replaces, so the reserved size is
  // enough.
  out.reserve(name.size());
  while (!name.empty()) {
    // Depends on the input being well-formed: the continuation bytes are read below without a
    // bounds check.
    std::size_t n = utf8_sequence_length(name);
    char32_t c = static_cast<unsigned char>(name[0]) & (n == 1 ? 0x7f : n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(name[k]) & 0x3f);
    char32_t mapped = uts46_15_1_mapping(c);
    // This comparison has to come before the test for 0, since a NUL in the input maps to itself
    // and is copied, not dropped as ignored.
    if (mapped == c)
      out.append(name.substr(0, n));
    else if (mapped != 0)
      append_utf8(out, mapped);
    name.remove_prefix(n);
  }
  return out;
}
#endif

std::optional<std::string> uts46_to_ascii(std::string_view input, bool strict) {
#if U_ICU_VERSION_MAJOR_NUM < 74
  std::string remapped = apply_uts46_15_1(input);
  std::string_view name = remapped;
#else
  std::string_view name = input;
#endif
  const UIDNA* idna = uts46();
  // ICU takes lengths as 32-bit integers; the limit keeps both the name and the doubled buffer
  // within that range.
  if (!idna || name.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(name.size() * 2 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  auto convert = [&] {
    return uidna_nameToASCII_UTF8(idna, name.data(), static_cast<std::int32_t>(name.size()),
                                  out.data(), static_cast<std::int32_t>(out.size()), &info, &err);
  };
  std::int32_t length = convert();
  // On overflow ICU returns the length it needs, so one retry is enough. The error code must be
  // cleared first, because ICU functions do nothing when handed a failure code.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    info = UIDNA_INFO_INITIALIZER;
    err = U_ZERO_ERROR;
    length = convert();
  }
  if (U_FAILURE(err)) return std::nullopt;

  std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                          UIDNA_ERROR_HYPHEN_3_4;  // CheckHyphens is off
  if (!strict)  // VerifyDnsLength is off
    ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // `err` reports a failed call, whereas problems in the name itself are collected in info.errors
  // and have to be tested separately.
  if (info.errors & ~ignored) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  // Brackets are handled before the opaque case, so IPv6 addresses are parsed the same way for
  // both kinds of host.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialise_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(input);

  auto domain = input.find('%') == std::string_view::npos ? domain_to_ascii(input)
                                                          : domain_to_ascii(percent_decode(input));
  if (!domain) return std::nullopt;
  if (ends_in_a_number(*domain)) {
    auto address = parse_ipv4(*domain);
    if (!address) return std::nullopt;
    return serialise_ipv4(*address);
  }
  return domain;
}

}  // namespace url::detail

namespace url {

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::optional<std::string> result;
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Strict calls skip this shortcut even for ASCII, since the length limits are checked on the ICU
  // route.
  if (ascii && !be_strict) {
    // ASCII passes through lowercased, "xn--" labels unchecked, as browsers resolve them.
    result.emplace(domain.size(), '\0');
    std::transform(domain.begin(), domain.end(), result->begin(), detail::ascii_lower);
  } else if (detail::is_valid_utf8(domain)) {
    result = detail::uts46_to_ascii(domain, be_strict);
  } else {
    // uts46_to_ascii needs well-formed UTF-8, so invalid sequences are replaced before the call.
    std::string repaired;
    detail::append_repaired_utf8(repaired, domain);
    result = detail::uts46_to_ascii(repaired, be_strict);
  }
  // Input that is not empty can still map to nothing, for example a lone soft hyphen, which the
  // mapping ignores.
  if (!result || result->empty()) return std::nullopt;
  // The check runs on the converted text because mapping can produce forbidden characters: a
  // full-width solidus becomes '/'.
  if (std::any_of(result->begin(), result->end(), [](char c) {
        return detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  return result;
}

}  // namespace url
