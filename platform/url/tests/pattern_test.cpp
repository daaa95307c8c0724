// Window-label globs and URL patterns as command grants use them.
#include <gtest/gtest.h>

#include "url/pattern.h"

namespace {

TEST(UrlGlob, StarIsAnyRunAndEverythingElseIsLiteral) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"kovra-battle-*", "kovra-battle-", true},
      {"kovra-battle-*", "kovra-battle-42", true},
      {"kovra-battle-*", "kovra-battle", false},
      {"kovra-battle-*", "xkovra-battle-1", false},
      {"kovra-battle-*", "kovra-game", false},
      {"private-*", "private-a-b", true},
      {"*", "", true},
      {"**", "anything", true},
      {"*a", "banana", true},
      {"a*b*c", "axxbyybc", true},
      {"a*b*c", "axxbyybcd", false},
      {"a*b*c", "acb", false},
      {"a?c", "abc", false},  // no other metacharacters
      {"a?c", "a?c", true},
      {"[ab]", "a", false},
      {"Main", "main", false},
      {"برد-*", "برد-۱", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url::glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(UrlPattern, GrantPatternsFollowUrlPatternSemantics) {
  auto site = url::UrlPattern::parse("https://www.kovra.test");
  auto any_sub = url::UrlPattern::parse("https://*.kovra.test");
  ASSERT_TRUE(site);
  ASSERT_TRUE(any_sub);
  const struct {
    const char* address;
    bool site, any_sub;
  } cases[] = {
      {"https://www.kovra.test/app/themes?standalone=1&sv=1.1.0.9", true, true},
      {"https://www.kovra.test", true, true},
      {"https://WWW.Kovra.TEST/a/../b#top", true, true},  // compared after canonicalising
      {"https://user:secret@www.kovra.test/", true, true},  // credentials are free
      {"https://www.kovra.test:443/", true, true},          // the default port reads as none
      {"https://www.kovra.test:8443/", false, false},       // a port left out is the default one
      {"http://www.kovra.test/", false, false},
      {"wss://www.kovra.test/", false, false},
      {"https://kovra.test/", false, false},                // the bare domain is no subdomain
      {"https://app.kovra.test/", false, true},
      {"https://a.b.c.kovra.test/", false, true},           // any depth
      {"https://b\u00FCcher.kovra.test/", false, true},     // as xn--bcher-kva
      {"https://evilkovra.test/", false, false},
      {"https://www.kovra.test.evil.example/", false, false},
      {"https://www.kovra.test./", false, false},           // another hostname to the pattern
      {"https://.kovra.test/", false, true},                // '*' also stands for no characters
      {"/app/themes", false, false},                        // unparsable: matches nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site->matches(c.address), c.site) << c.address;
    EXPECT_EQ(any_sub->matches(std::string_view(c.address)), c.any_sub) << c.address;
  }
}

TEST(UrlPattern, PortsSchemesAndHostsAreCanonicalised) {
  const struct {
    const char* pattern;
    const char* address;
    bool match;
  } cases[] = {
      {"https://www.kovra.test:8443", "https://www.kovra.test:8443/x", true},
      {"https://www.kovra.test:8443", "https://www.kovra.test/x", false},
      {"https://www.kovra.test:443", "https://www.kovra.test/x", true},
      {"HTTPS://WWW.KOVRA.TEST", "https://www.kovra.test/", true},
      {"https://*.KOVRA.test", "https://app.kovra.test/", true},
      {"https://b\u00FCcher.kovra.test", "https://xn--bcher-kva.kovra.test/", true},
      {"https://*", "https://anything.example:443/", true},
      {"https://*", "https://anything.example:444/", false},
      {"https://[::1]", "https://[0:0::1]/", true},
      {"https://127.0.0.1", "https://0x7f.1/", true},
  };
  for (const auto& c : cases) {
    auto pattern = url::UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.address), c.match) << c.pattern << " / " << c.address;
  }
}

TEST(UrlPattern, RefusesWhatItDoesNotSupport) {
  for (const char* pattern : {
           "www.kovra.test",               // no scheme
           "https:www.kovra.test",
           "https://",                     // no host
           "https://:8443",
           "https://www.kovra.test/app",   // components beyond the port are not supported
           "https://www.kovra.test?x",
           "https://a*.kovra.test",        // '*' only as a whole first label
           "https://*kovra.test",
           "https://*.*.kovra.test",
           "https://www.kovra.test:",
           "https://www.kovra.test:99999",
           "https://www.kovra.test:80a",
           "https://user@www.kovra.test",
           "https://bad host",
       })
    EXPECT_FALSE(url::UrlPattern::parse(pattern)) << pattern;
}

}  // namespace
