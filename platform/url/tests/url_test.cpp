// What the web-platform-tests data leaves out: byte-level input, the API's extra accessors,
// strict domain to ASCII, and the UTS #46 mapping updates applied ahead of ICU.
#include <gtest/gtest.h>

#include "url/url.h"

namespace {

TEST(UrlParser, IllFormedUtf8ReadsAsReplacementCharacters) {
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"https://x/\xff", "https://x/%EF%BF%BD"},
      {"https://x/\xe2\x82", "https://x/%EF%BF%BD"},                          // truncated
      {"https://x/\xe2\x82?", "https://x/%EF%BF%BD?"},                        // truncated before a stop
      {"https://x/\xc0\xaf", "https://x/%EF%BF%BD%EF%BF%BD"},                 // overlong
      {"https://x/\xed\xa0\x80", "https://x/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},    // surrogate
      {"https://x/?\xf4\x90\x80\x80", "https://x/?%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://x/#\xe2\x82\xac\xff", "https://x/#%E2%82%AC%EF%BF%BD"},
      {"sc:\xff", "sc:%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->href(), c.href);
  }
  // U+FFFD is never valid in a domain, however it got there.
  EXPECT_FALSE(url::parse("https://\xff.com/"));
  EXPECT_FALSE(url::parse("https://%ff.com/"));
  EXPECT_FALSE(url::domain_to_ascii("a\xffz.com"));
}

TEST(UrlParser, ComponentsBeyondTheGetters) {
  auto u = url::parse("https://www.kovra.ir:8443/app/themes?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->port_number(), 8443);
  EXPECT_EQ(u->query(), "");  // present but empty, unlike search()
  EXPECT_EQ(u->search(), "");
  EXPECT_EQ(u->fragment(), "");
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());

  auto plain = url::parse("https://www.kovra.ir:443/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port_number(), std::nullopt);  // the default port is dropped
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);
  EXPECT_EQ(*plain, *url::parse("HTTPS://WWW.KOVRA.IR/"));

  auto mail = url::parse("mailto:someone@kovra.ir");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_FALSE(mail->has_host());
  EXPECT_EQ(mail->origin(), "null");
}

TEST(UrlParser, RelativeInputNeedsABase) {
  EXPECT_FALSE(url::parse("/app/themes"));
  EXPECT_FALSE(url::parse("themes?x=1"));
  EXPECT_FALSE(url::parse(""));
  auto base = url::parse("https://www.kovra.ir/app/themes?standalone=1");
  ASSERT_TRUE(base);
  EXPECT_EQ(url::parse("", *base)->href(), "https://www.kovra.ir/app/themes?standalone=1");
  EXPECT_EQ(url::parse("store", *base)->href(), "https://www.kovra.ir/app/store");
  EXPECT_EQ(url::parse("//app.kovra.ir", *base)->href(), "https://app.kovra.ir/");
  // An opaque base resolves nothing but a fragment.
  auto opaque = url::parse("mailto:x");
  EXPECT_FALSE(url::parse("y", *opaque));
  EXPECT_EQ(url::parse("#y", *opaque)->href(), "mailto:x#y");
}

TEST(UrlDomainToAscii, StrictEnforcesDnsLengthsAndChecksPunycode) {
  const std::string label63(63, 'a'), label64(64, 'a');
  const struct {
    std::string input;
    std::optional<std::string> lenient, strict;
  } cases[] = {
      {label63 + ".ir", label63 + ".ir", label63 + ".ir"},
      {label64 + ".ir", label64 + ".ir", std::nullopt},
      {"a..ir", "a..ir", std::nullopt},
      {"xn--a.ir", "xn--a.ir", std::nullopt},  // invalid Punycode, passed through only when lenient
      {"Bücher.ir", "xn--bcher-kva.ir", "xn--bcher-kva.ir"},
      {"-x-.ir", "-x-.ir", "-x-.ir"},          // hyphens are never checked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::domain_to_ascii(c.input), c.lenient) << c.input;
    EXPECT_EQ(url::domain_to_ascii(c.input, true), c.strict) << c.input;
  }
}

TEST(UrlDomainToAscii, FollowsTheCurrentMappingTable) {
  // Each pair must convert alike: the first is mapped (or dropped) to the second.
  const std::pair<const char*, const char*> same[] = {
      {"\u1E9E.ir", "\u00DF.ir"},          // capital sharp s to ß, not "ss"
      {"\u04C0.ir", "\u04CF.ir"},          // palochka
      {"\u10A0\u10C5.ir", "\u2D00\u2D25.ir"},  // Georgian capitals
      {"\u10C7\u10CD.ir", "\u2D27\u2D2D.ir"},
      {"\u2132.ir", "\u214E.ir"},          // turned F
      {"\u2183.ir", "\u2184.ir"},          // reversed C
      {"\U0002F868.ir", "\u36FC.ir"},      // corrected compatibility ideographs
      {"\U0002F874.ir", "\u5F53.ir"},
      {"\U0002F91F.ir", "\U000243AB.ir"},
      {"\U0002F95F.ir", "\u7AEE.ir"},
      {"\U0002F9BF.ir", "\u45D7.ir"},
      {"a\u180Eb\u206A\u206Fc.ir", "abc.ir"},  // ignored format characters
  };
  for (const auto& [input, mapped] : same) {
    auto want = url::domain_to_ascii(mapped);
    ASSERT_TRUE(want) << mapped;
    EXPECT_EQ(url::domain_to_ascii(input), want) << input;
  }
}

}  // namespace
