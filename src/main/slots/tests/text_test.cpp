/*
 * Table tests for the text helpers behind uploads: cleaning installer names, decoding base64,
 * rounding the percentage and turning system errors or raw bytes into readable text. The base64
 * decoder is also run against a small encoder written here, with random bytes of every length
 * below 200, with white space strewn in and with a bad symbol. Nothing here touches the file
 * system.
 */
#include "slots/base64.h"
#include "slots/installer_name.h"
#include "slots/os_text.h"
#include "slots/upload.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

namespace {

using namespace std::string_literals;

struct NameCase {
  std::string name;
  std::string cleaned;  // empty: fails with `error`
  std::string error;
};

TEST(CheckInstallerName, CleansOrRefuses) {
  // Fixes the length limit: 124 letters and ".deb" make 128 characters and pass, one letter more
  // makes 129 and is refused.
  const std::string n124(124, 'a');
  // The two errors differ by what is left after cleaning: "dir/" and "..." leave no name at all,
  // while a bare ".deb" is a name without a usable kind. Path parts go at both kinds of slash, and
  // the ending keeps its case.
  const NameCase cases[] = {
      {"C:\\Users\\me\\Downloads\\Setup.EXE", "Setup.EXE", ""},
      {"../../etc/evil.deb", "evil.deb", ""},
      {"..\\..\\x.msi", "x.msi", ""},
      {".deb", "", "unsupported installer kind"},
      {"My App .deb", "MyApp.deb", ""},
      {"Editor (2.1) [x86_64].AppImage", "Editor2.1x86_64.AppImage", ""},
      {"dir/", "", "bad installer name"},
      {"dir\\", "", "bad installer name"},
      {"", "", "bad installer name"},
      {"...", "", "bad installer name"},
      {n124 + ".deb", n124 + ".deb", ""},
      {n124 + "a.deb", "", "bad installer name"},
      {"\u0628\u0631\u0646\u0627\u0645\u0647.deb", "", "unsupported installer kind"},
      {"caf\u00e9.deb", "caf.deb", ""},
      {"Tool.ApPiMaGe", "Tool.ApPiMaGe", ""},
      {"x.Msi", "x.Msi", ""},
      {"..tool.deb..", "tool.deb", ""},
      {"tool.deb.zip", "", "unsupported installer kind"},
      {"tool.rpm", "", "unsupported installer kind"},
      {"a\tb\n.deb", "ab.deb", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = kovra::check_installer_name(c.name);
    if (c.cleaned.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got.value(), c.cleaned);
    }
  }
}

struct Base64Case {
  std::string text;
  std::string bytes;
  bool ok = true;
};

TEST(DecodeBase64, SkipsWhiteSpaceStopsAtPaddingRefusesTheRest) {
  // Four symbols give three bytes, so a rest of two gives one byte and a rest of three gives two.
  // "QUJDR" therefore yields "ABC", and its fifth symbol, only six bits, yields nothing.
  const Base64Case cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},                       // no padding
      {"aGVs\r\nbG8g\td29y bGQ=", "hello world"},  // white space inside
      {"aGk=!!garbage-_", "hi"},                  // nothing after "=" is looked at
      {"=aGk", ""},
      {"aGk-", "", false},
      {"aGk_", "", false},
      {"aG\vk", "", false},  // vertical tab is not skipped
      {"aG\fk", "", false},
      {"aG\xC3\xA9k", "", false},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"Q", ""},  // a single leftover symbol gives nothing
      {"QUJDRA", "ABCD"},
      {"QUJDR", "ABC"},
      {"+/+/", "\xFB\xFF\xBF"},
      {" \t\r\n", ""},
      {std::string(40, 'A') + "=", std::string(30, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = kovra::decode_base64(c.text);
    if (!c.ok) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "bad base64");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got.value(), c.bytes);
    }
  }
}

// A plain reference encoder with padding, kept apart from the decoder so that both cannot share a
// mistake.
std::string encode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts a byte from 0x80 up could be negative as a char and spill ones over the
    // higher bits.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  // One byte fills two symbols, the second padded with zero bits: "A" is 0x41 and becomes "QQ==".
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    // Two bytes fill three symbols: "AB" becomes "QUI=".
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The block-wise fast path must agree with byte-wise decoding wherever white space or a bad
// byte interrupts it.
TEST(DecodeBase64, AgreesWithAnEncoderAtEveryLengthAndBreak) {
  // The fixed seed repeats the same inputs on each run, so a failing length can be reproduced.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len < 200; ++len) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string text = encode(bytes);
    ASSERT_EQ(kovra::decode_base64(text).value(), bytes) << len;

    std::string broken = text;
    // Breaks fall 1 to 23 places apart, so they hit different positions within the groups of four,
    // and sometimes the padding.
    for (std::size_t at = rng() % 7; at < broken.size(); at += 1 + rng() % 23)
      broken.insert(at, 1, "\t\n\r "[rng() % 4]);
    ASSERT_EQ(kovra::decode_base64(broken).value(), bytes) << len;

    if (!text.empty()) {
      std::string bad = text;
      bad[rng() % bad.size()] = '-';
      auto pad = bad.find('=');
      auto at = bad.find('-');
      // A bad symbol counts only before the first "=". In "QQ==", replacing the first "=" gives
      // "QQ-=" and an error, while replacing the second gives "QQ=-", which still decodes.
      EXPECT_EQ(!kovra::decode_base64(bad).ok(), pad == std::string::npos || at < pad) << len;
    }
  }
}

TEST(UploadPercent, RoundsHalvesUpAndCaps) {
  // A total of 0 means unknown and gives -1. 3 of 8 is 37.5 and becomes 38, and 1 of 200 is 0.5
  // and becomes 1. The largest 64-bit count must give 100 rather than overflow.
  struct { std::uint64_t received, total; std::int32_t percent; } cases[] = {
      {0, 0, -1}, {500, 0, -1}, {1, 200, 1}, {3, 8, 38}, {0, 8, 0},
      {8, 8, 100}, {9, 8, 100}, {~0ull, 1, 100}, {1, 3, 33}, {2, 3, 67},
  };
  for (auto c : cases)
    EXPECT_EQ(kovra::upload_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(OsText, ErrorTextAndLossyUtf8) {
  EXPECT_EQ(kovra::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(kovra::os_error_text(ENOEXEC), "Exec format error (os error 8)");

  // Bytes that cannot start or continue a character are replaced one by one, as in the last row,
  // which would lie above U+10FFFF. A sequence that is merely cut short gets a single replacement.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/kovra-update/a.deb", "/tmp/kovra-update/a.deb"},
      {"\u06a9\u0648\u0648\u0631\u0627", "\u06a9\u0648\u0648\u0631\u0627"},
      {"a\xFFz", "a\uFFFDz"},
      {"\xE2\x82", "\uFFFD"},           // truncated sequence: one replacement
      {"\xE2\x82z", "\uFFFDz"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate: each byte is its own subpart
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", "\U0001F600"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kovra::lossy_utf8(in), out);
}

}  // namespace
