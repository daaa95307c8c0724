// Admission by grants: command key, window or web-view glob, and the page's address.
#include <wshell/admission.h>

#include <gtest/gtest.h>

namespace {

using wshell::GrantEntry;

// Builds one small grant set and checks a table of calls against wshell::admit, which takes the
// set, a command, a window label, a web-view label and a page address. The last field of a row is
// the expected verdict. Entries under allowed open a command, entries under denied close it again
// for the calls they match, and a command with no entry at all is refused.
wshell::Grants grants() {
  wshell::Grants g;
  g.allowed["cmd"] = {
      {GrantEntry::Kind::local, "", "", {"main"}, {}},
      {GrantEntry::Kind::remote, "https", "*.example.org", {"w-*"}, {}},
      {GrantEntry::Kind::remote, "https", "example.net", {}, {"view"}},
  };
  g.allowed["both"] = g.allowed["cmd"];
  // bad.example.org also matches the allowed *.example.org, so both lists apply to it, while
  // good.example.org matches the allowed entry alone.
  g.denied["both"] = {{GrantEntry::Kind::remote, "https", "bad.example.org", {"*"}, {}}};
  return g;
}

TEST(Admission, Table) {
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    const char* url;
    bool admitted;
  };
  // The globs also match at their edges: w-* takes w- with nothing after the dash, and
  // *.example.org takes a.b.example.org across the dot.
  const Case cases[] = {
      {"cmd", "main", "main", "app://localhost/index.html", true},
      {"cmd", "other", "other", "app://localhost/index.html", false},
      {"cmd", "w-1", "w-1", "https://a.example.org/x?y#z", true},
      {"cmd", "w-", "w-", "https://a.b.example.org/", true},
      {"cmd", "w-1", "w-1", "https://example.org/", false},      // the domain itself is no subdomain
      {"cmd", "w-1", "w-1", "http://a.example.org/", false},     // scheme
      {"cmd", "w-1", "w-1", "https://a.example.org.evil/", false},
      {"cmd", "w-1", "w-1", "https://A.EXAMPLE.ORG/", true},     // canonical host
      {"cmd", "main", "main", "https://a.example.org/", false},  // main has local content only
      {"cmd", "x", "view", "https://example.net/p", true},       // the web-view glob
      {"cmd", "w-1", "w-1", "app://localhost/", false},
      {"cmd", "w-1", "w-1", "not a url", false},
      {"missing", "main", "main", "app://localhost/index.html", false},
      {"Cmd", "main", "main", "app://localhost/index.html", false},
      {"both", "w-1", "w-1", "https://good.example.org/", true},
      {"both", "w-1", "w-1", "https://bad.example.org/", false},  // denied wins
  };
  auto g = grants();
  for (auto& c : cases)
    EXPECT_EQ(wshell::admit(g, c.command, c.window, c.webview, c.url), c.admitted)
        << c.command << " " << c.window << " " << c.url;
}

}  // namespace
