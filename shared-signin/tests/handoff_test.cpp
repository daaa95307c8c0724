/*
 * Checks how the session address is put together: percent-encoding of one component, cutting a
 * full address down to its path, and joining ticket and path behind the platform's origin. The
 * last test pins the words of SigninError and how network errors turn into them.
 */
#include <gtest/gtest.h>

#include <kovra/build_settings.h>

#include "shared_signin.h"
#include "url/handoff.h"

namespace {

// Encoding goes by bytes, not characters: the one letter stored as D8 A7 becomes %D8%A7.
TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"/", "%2F"},
      {" ", "%20"},
      {"a+b=c&d?e#f%", "a%2Bb%3Dc%26d%3Fe%23f%25"},
      {"\xd8\xa7", "%D8%A7"},
      {"/app/themes?standalone=1", "%2Fapp%2Fthemes%3Fstandalone%3D1"},
  };
  for (const auto& c : cases) EXPECT_EQ(signin::percent_encode_component(c.in), c.out) << c.in;
}

TEST(NextPath, KeepsPathQueryAndFragmentOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"https://www.kovra.test/app/themes?standalone=1&sv=1.1.0.9", "/app/themes?standalone=1&sv=1.1.0.9"},
      {"  https://www.kovra.test/a?b \n", "/a?b"},
      {"\u3000https://h/p\u00a0", "/p"},
      {"https://www.kovra.test", "/"},
      {"https://www.kovra.test?x=1", "/?x=1"},
      {"https://www.kovra.test#top", "/#top"},
      {"https://h/next=https://other/x", "/next=https://other/x"},
      {"https://h://x/y", "/x/y"},
      {"https://h////a//b", "/a//b"},
      {"foo/bar", "/bar"},
      {"foo", "/"},
      {"", "/"},
      {"   ", "/"},
      {"//", "/"},
      {"?q", "/?q"},
  };
  for (const auto& c : cases) EXPECT_EQ(signin::next_path(c.in), c.out) << c.in;
}

TEST(SessionUrl, EncodesTicketAndNextPath) {
  // The & inside the next path must be encoded, or it would end the `next` parameter early.
  EXPECT_EQ(signin::session_url("t/k+1", "/app/themes?a=1&b"),
            std::string(kovra::settings::platform_origin) +
                "/api/sso/session?ticket=t%2Fk%2B1&next=%2Fapp%2Fthemes%3Fa%3D1%26b");
}

TEST(SigninError, WordsAndConversionFromNetErrors) {
  using signin::NetErrorKind;
  using signin::SigninError;
  EXPECT_EQ(SigninError::busy().text(), "busy");
  EXPECT_EQ(SigninError::refused().text(), "refused");
  EXPECT_EQ(SigninError::no_vault().text(), "no-vault");
  EXPECT_EQ(SigninError::other("bad-token").text(), "bad-token");
  EXPECT_EQ(SigninError::from(NetErrorKind::Refused), SigninError::refused());
  EXPECT_EQ(SigninError::from(NetErrorKind::Unavailable), SigninError::other("unavailable"));
  EXPECT_EQ(SigninError::from(NetErrorKind::BadReply), SigninError::other("bad-reply"));
  // The numbers are pinned too, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(NetErrorKind::Refused), 0);
  EXPECT_EQ(static_cast<int>(NetErrorKind::Unavailable), 1);
  EXPECT_EQ(static_cast<int>(NetErrorKind::BadReply), 2);
}

}  // namespace
