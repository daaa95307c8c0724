#include "slots/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kovra {

namespace {

static_assert(std::endian::native == std::endian::little, "the quad tables assume little-endian");

// A quad of symbols decodes to three bytes as d0[a] | d1[b] | d2[c] | d3[d], already in their
// output order; any byte outside the alphabet sets kSpecial, which no symbol's bits reach.
constexpr std::uint32_t kSpecial = 0x01000000;

constexpr int symbol_value(unsigned c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct QuadTables {
  std::array<std::uint32_t, 256> d0{}, d1{}, d2{}, d3{};
};

constexpr QuadTables make_tables() {
  QuadTables t;
  for (unsigned c = 0; c < 256; ++c) {
    int v = symbol_value(c);
    if (v < 0) {
      t.d0[c] = t.d1[c] = t.d2[c] = t.d3[c] = kSpecial;
      continue;
    }
    auto u = static_cast<std::uint32_t>(v);
    t.d0[c] = u << 2;
    t.d1[c] = (u >> 4) | ((u & 0x0F) << 12);
    t.d2[c] = ((u >> 2) << 8) | ((u & 0x03) << 22);
    t.d3[c] = u << 16;
  }
  return t;
}

constexpr QuadTables kTables = make_tables();

inline std::uint32_t quad(const unsigned char* p) {
  return kTables.d0[p[0]] | kTables.d1[p[1]] | kTables.d2[p[2]] | kTables.d3[p[3]];
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  // Room for every byte the text can give plus the one spare byte that the four-byte quad stores
  // write past their three.
  out.resize(n / 4 * 3 + 3);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::size_t i = 0;
  std::uint32_t bits = 0;
  int pending = 0;  // bits in `bits` not yet written; 0 on a quad boundary

  for (;;) {
    // Fast path, only on a quad boundary: four quads at a time while none holds a special byte.
    if (pending == 0) {
      while (n - i >= 16) {
        std::uint32_t q0 = quad(in + i), q1 = quad(in + i + 4), q2 = quad(in + i + 8),
                      q3 = quad(in + i + 12);
        if ((q0 | q1 | q2 | q3) & kSpecial) break;
        std::memcpy(o, &q0, 4);
        std::memcpy(o + 3, &q1, 4);
        std::memcpy(o + 6, &q2, 4);
        std::memcpy(o + 9, &q3, 4);
        o += 12;
        i += 16;
      }
      // Then single quads, up to the special byte that stopped the blocks.
      while (n - i >= 4) {
        std::uint32_t q = quad(in + i);
        if (q & kSpecial) break;
        std::memcpy(o, &q, 4);
        o += 3;
        i += 4;
      }
    }
    // Slow path: one byte, then back to the fast path when a quad completes.
    if (i == n) break;
    unsigned char c = in[i++];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') break;
    int v = symbol_value(c);
    if (v < 0) return Error{"bad base64"};
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      *o++ = static_cast<unsigned char>(bits >> pending);
      bits &= (1u << pending) - 1;
    }
  }
  out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace kovra
