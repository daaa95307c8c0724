// Start-up values: start address, title and boot language by locale, the quoting of the page's
// start-up values.
#include "start.h"

#include <kovra/build_settings.h>
#include <persian_locale.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

using kovra::settings::title_en;
using kovra::settings::title_fa;

// Sets exactly the given locale variables and clears the others.
void locale(std::optional<const char*> lc_all, std::optional<const char*> lc_messages, std::optional<const char*> lang,
            std::optional<const char*> language) {
  auto set = [](const char* name, std::optional<const char*> v) {
    if (v) setenv(name, *v, 1);
    else unsetenv(name);
  };
  set("LC_ALL", lc_all);
  set("LC_MESSAGES", lc_messages);
  set("LANG", lang);
  set("LANGUAGE", language);
}

constexpr std::nullopt_t none = std::nullopt;

TEST(Start, WindowTitleForLocale) {
  struct Case {
    std::optional<const char*> lc_all, lc_messages, lang, language;
    bool persian;
  };
  const Case cases[] = {
      {none, none, none, none, false},
      {"", none, "fa_IR.UTF-8", none, true},
      {none, none, "C.UTF-8", "fa", false},
      {none, none, "POSIX", "fa", false},
      {none, none, "C", "fa", false},
      {none, none, "en_US.UTF-8", ":: fa :en", true},
      {none, none, "fa_IR.UTF-8", "en", false},
      {none, none, none, "fa", false},
      {"  fa_IR  ", none, none, none, true},
      {" ", "fa", "en", none, true},
      {none, none, "en_US", "::", false},
      {none, none, "fa_IR", " : ", true},
      {none, none, "de_DE", "prs:en", true},
      {none, none, "\xff", none, false},     // not UTF-8: absent
      {"\xfa", none, "fa", none, true},
  };
  for (auto& c : cases) {
    locale(c.lc_all, c.lc_messages, c.lang, c.language);
    EXPECT_EQ(kovra::window_title_for_locale(), c.persian ? title_fa : title_en)
        << c.lc_all.value_or("-") << "|" << c.lc_messages.value_or("-") << "|" << c.lang.value_or("-") << "|"
        << c.language.value_or("-");
  }
}

TEST(Start, IsPersianLocale) {
  struct Case {
    const char* value;
    bool persian;
  };
  const Case cases[] = {{"fa_IR.UTF-8", true}, {"FA", true},  {"fas", true},   {"pes@mod", true}, {"per", true},
                        {"prs-AF", true},      {" fa ", true}, {"far", false}, {"f", false},      {"fa2", false},
                        {"", false},           {"   ", false}, {"fa:en", false}};
  for (auto& c : cases) EXPECT_EQ(signin::is_persian_locale(c.value), c.persian) << '"' << c.value << '"';
}

TEST(Start, BootLanguage) {
  struct Case {
    std::optional<const char*> lc_all, lc_messages, lang;
    const char* expected;
  };
  const Case cases[] = {
      {none, "C", "fa_IR.UTF-8", "fa"},
      {none, none, "Fa-IR", "fa"},
      {none, none, "POSIX", ""},
      {"en@euro", none, none, "en"},
      {"", none, "de_DE", "de"},
      {none, none, "\xC3\x89", "\xC3\xA9"},  // É -> é, two bytes
      {none, none, " fa", ""},               // not trimmed: three bytes
      {none, none, none, ""},
      {"\xff", none, "it", "it"},
  };
  for (auto& c : cases) {
    locale(c.lc_all, c.lc_messages, c.lang, "fa");
    EXPECT_EQ(kovra::boot_language(), c.expected) << c.lc_all.value_or("-") << "|" << c.lang.value_or("-");
  }
}

TEST(Start, Quoting) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\xD9\x82", "\"\xD9\x82\""},              // a Persian letter stays
      {"x\xE2\x80\x8Cy", R"("x\u{200c}y")"},     // ZWNJ is a format character
      {"e\xCC\x81", R"("e\u{301}")"},            // combining acute accent
      {"a b'c", "\"a b'c\""},
      {"\xC2\xA0", R"("\u{a0}")"},                // no-break space
      {"\xE2\x80\xA8", R"("\u{2028}")"},
      {"\x7f", R"("\u{7f}")"},
      {"", "\"\""},
  };
  for (auto& c : cases) EXPECT_EQ(kovra::js_quote(c.in), c.out) << c.in;
}

TEST(Start, InitScriptForms) {
  auto main = kovra::init_script_main("https://p/\"x", "");
  EXPECT_TRUE(main.starts_with("window.__KV_PANEL_URL=\"https://p/\\\"x\";\nwindow.__KV_BOOT_LANG=\"\";\n")) << main;
  auto window = kovra::init_script_window("https://p/");
  EXPECT_TRUE(window.starts_with("window.__KV_PANEL_URL=\"https://p/\";\n"));
  EXPECT_EQ(window.find("__KV_BOOT_LANG"), std::string::npos);
}

TEST(Start, StartAddressAcceptance) {
  const std::string panel = kovra::panel_address();
  const std::string host(kovra::settings::platform_origin.substr(8));
  std::string upper = host;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"kovra-themes"}, panel},
      {{"kovra-themes", "https://" + upper + "/Some/Path"}, "https://" + upper + "/Some/Path"},
      {{"kovra-themes", "https://" + host + ":8443/x"}, "https://" + host + ":8443/x"},
      {{"kovra-themes", "HTTPS://" + host + "/y"}, "HTTPS://" + host + "/y"},
      {{"kovra-themes", "http://" + host + "/"}, panel},
      {{"kovra-themes", "https://example.com/"}, panel},
      {{"kovra-themes", "https://sub." + host + "/"}, panel},
      {{"kovra-themes", "no url"}, panel},
      {{"kovra-themes", "/relative"}, panel},
      {{"kovra-themes", "nonsense", "https://" + host + "/"}, panel},
      {{"kovra-themes", "https://" + host + "/ok", "https://example.com/"}, "https://" + host + "/ok"},
  };
  for (auto& c : cases) EXPECT_EQ(kovra::start_address(c.args, panel), c.expected) << c.args.back();
}

TEST(Start, PanelAddress) {
  EXPECT_EQ(kovra::panel_address(), std::string(kovra::settings::platform_origin) + "/app/themes?standalone=1&sv=1.1.0.9");
}

}  // namespace
