// The decisions behind getting a window's page back: which failed loads are retried and how
// soon, which keys reload, and the crash page.
#include "recovery.h"

#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace r = wshell::recovery;
using r::Failure;

// Each row feeds classify one failed load and names the Failure it must give. The address scheme,
// error domain, code and certificate flag all vary between rows, so a change to one branch shows
// up here.
TEST(Recovery, FailedLoadsByKind) {
  struct Case {
    const char* uri;
    GQuark domain;
    int code;
    bool tls_errors;
    Failure kind;
  };
  // The domain alone does not decide. G_TLS_ERROR gives network for NOT_TLS but certificate for
  // BAD_CERTIFICATE, even with the flag false, while a true flag turns a plain G_IO_ERROR_FAILED
  // into certificate.
  const Case cases[] = {
      {"https://www.example.org/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false, Failure::network},
      {"https://www.example.org/", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false, Failure::network},
      {"https://www.example.org/", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, false, Failure::network},
      {"http://www.example.org/", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, false, Failure::network},
      {"https://www.example.org/", G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, false, Failure::network},
      {"https://www.example.org/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, false, Failure::network},
      // Certificates: never retried on their own.
      {"https://www.example.org/", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true, Failure::certificate},
      {"https://www.example.org/", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false, Failure::certificate},
      {"https://www.example.org/", G_IO_ERROR, G_IO_ERROR_FAILED, true, Failure::certificate},
      // Nothing a retry mends.
      {"https://www.example.org/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false, Failure::other},
      {"https://www.example.org/", G_IO_ERROR, G_IO_ERROR_CANCELLED, false, Failure::other},
      {"https://www.example.org/", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false, Failure::other},
      {"https://www.example.org/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, false, Failure::other},
      {"app://localhost/missing.html", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, false, Failure::other},
      {"file:///nowhere", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, false, Failure::other},
  };
  // The domain is printed by name because a GQuark's number is handed out at run time and can
  // differ between runs.
  for (auto& c : cases)
    EXPECT_EQ(r::classify(c.uri, c.domain, c.code, c.tls_errors), c.kind)
        << c.uri << " " << g_quark_to_string(c.domain) << " " << c.code;
}

TEST(Recovery, RetryPausesGrowAndAreCapped) {
  // The pause starts at 2 s for attempt 0 and doubles: attempt 4 gives 32 s, and attempt 5 would
  // give 64 s but is held at 60 s.
  std::vector<long> seconds;
  for (int attempt = 0; attempt < 8; ++attempt) seconds.push_back(r::retry_pause(attempt).count() / 1000);
  EXPECT_EQ(seconds, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
  // An attempt far past any integer's width in bits must still give the cap, so the doubling may
  // not overflow first.
  EXPECT_EQ(r::retry_pause(1000).count(), 60000);
}

TEST(Recovery, ReloadKeys) {
  auto none = static_cast<GdkModifierType>(0);
  auto ctrl = GDK_CONTROL_MASK;
  auto with = [](auto a, auto b) { return static_cast<GdkModifierType>(a | b); };
  const guint latin_r[] = {GDK_KEY_r, GDK_KEY_R};
  const guint persian_r[] = {GDK_KEY_r, GDK_KEY_R, GDK_KEY_Arabic_qaf};  // R in the us group
  const guint latin_o[] = {GDK_KEY_o, GDK_KEY_O};
  struct Case {
    guint keyval;
    GdkModifierType state;
    // A span only views the arrays above, so they must outlive the table. The F5 rows pass an
    // empty one: F5 is recognised from keyval alone.
    std::span<const guint> key;
    bool reloads;
  };
  // Shift, Caps Lock and Num Lock leave a match standing, while MOD1 or Super cancels it. With
  // Ctrl, Arabic_qaf reloads because its key also carries r in another group.
  const Case cases[] = {
      {GDK_KEY_F5, none, {}, true},
      {GDK_KEY_F5, GDK_SHIFT_MASK, {}, true},
      {GDK_KEY_F5, ctrl, {}, true},
      {GDK_KEY_F5, GDK_MOD1_MASK, {}, false},
      {GDK_KEY_r, ctrl, latin_r, true},
      {GDK_KEY_R, with(ctrl, GDK_SHIFT_MASK), latin_r, true},
      {GDK_KEY_R, with(ctrl, GDK_LOCK_MASK), latin_r, true},
      {GDK_KEY_r, with(ctrl, GDK_MOD2_MASK), latin_r, true},  // Num Lock
      {GDK_KEY_r, none, latin_r, false},
      {GDK_KEY_r, with(ctrl, GDK_MOD1_MASK), latin_r, false},
      {GDK_KEY_r, with(ctrl, GDK_SUPER_MASK), latin_r, false},
      {GDK_KEY_Arabic_qaf, ctrl, persian_r, true},
      {GDK_KEY_Arabic_qaf, none, persian_r, false},
      // A Latin letter decides by itself, whatever other groups put on the key.
      {GDK_KEY_o, ctrl, persian_r, false},
      {GDK_KEY_o, ctrl, latin_o, false},
      {GDK_KEY_F6, none, {}, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(r::is_reload_key(c.keyval, c.state, c.key), c.reloads) << gdk_keyval_name(c.keyval) << " " << c.state;
}

TEST(Recovery, TheCrashPageOffersItsAddressEscaped) {
  // The address holds all five characters that HTML escapes, so one href check covers each
  // replacement.
  auto page = r::crash_page("https://www.example.org/a?x=1&y=\"2\"<b>'");
  EXPECT_NE(page.find("href=\"https://www.example.org/a?x=1&amp;y=&quot;2&quot;&lt;b&gt;&#39;\""), std::string::npos)
      << page;
  // Searches the whole page, so an unescaped copy of the address outside the href fails too; the
  // page's own markup cannot use this tag either.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("Try again"), std::string::npos);
}

}  // namespace
