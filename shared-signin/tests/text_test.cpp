#include <gtest/gtest.h>

#include "persian_locale.h"
#include "white_space.h"

namespace {

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\r ", ""},
      {"  fa  ", "fa"},
      {"\u00a0\u2003fa\u3000", "fa"},           // no-break, em and ideographic spaces
      {"\u200bfa", "\u200bfa"},                  // zero-width space is not White_Space
      {"\u0085a b\u2028", "a b"},                // next line and line separator are
      {"\xff fa \xff", "\xff fa \xff"},          // ill-formed bytes stop the trim
  };
  for (const auto& c : cases) EXPECT_EQ(signin::trim_white_space(c.in), c.out) << c.in;
}

TEST(PersianLocale, NamesPersianByLanguagePart) {
  struct Case {
    std::string_view value;
    bool persian;
  } cases[] = {
      {"fa_IR.UTF-8", true}, {"FA", true},  {"fas", true},  {"pes@modifier", true},
      {"per", true},         {"prs-AF", true}, {" fa ", true}, {"Fa-IR", true},
      {"far", false},        {"f", false},  {"fa2", false}, {"", false},
      {"   ", false},        {"fa:en", false}, {"en_US.UTF-8", false}, {"C", false},
      {"\u0066a", true},     {"ｆａ", false},  // full-width letters are not folded
  };
  for (const auto& c : cases) EXPECT_EQ(signin::is_persian_locale(c.value), c.persian) << c.value;
}

}  // namespace
