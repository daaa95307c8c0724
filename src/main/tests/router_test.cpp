// Exact-name dispatch: handled names answer, everything else is left to the window shell.
#include "router.h"

#include <wshell/testing.h>

#include <gtest/gtest.h>

namespace {

namespace t = wshell::testing;

TEST(Router, OnlyExactNamesAreHandled) {
  auto app = t::make_app();
  struct Case {
    const char* name;
    bool handled;
  };
  const Case cases[] = {
      {"kovra_app_ready", true},
      {"kovra_gate_open", true},
      {"kovra_gate_show", true},
      {"kovra_open_app_window", true},
      {"Kovra_app_ready", false},
      {"KOVRA_APP_READY", false},
      {"kovra_app_ready ", false},
      {" kovra_app_ready", false},
      {"kovra_app_read", false},
      {"kovra_app", false},
      {"zimo_devtools", false},
      {"zimo_private_window", false},
      {"zimo_set_options", false},
      {"", false},
  };
  for (auto& c : cases) {
    auto answers = std::make_shared<t::Answers>();
    {
      auto call = t::make_call(app, c.name, wshell::Json::object(), answers);
      EXPECT_EQ(kovra::invoke_router(call), c.handled) << '"' << c.name << '"';
      // An in-place command has answered before the router returns; an unhandled one has not.
      EXPECT_EQ(call.answered(), c.handled) << c.name;
      if (!c.handled) call.resolve(nullptr);
    }
  }
}

TEST(Router, ArgumentErrorsComeBeforeTheCommandsWork) {
  auto app = t::make_app();
  auto answers = std::make_shared<t::Answers>();
  {
    auto call = t::make_call(app, "kovra_open_app_window", wshell::Json{{"url", 5}}, answers);
    EXPECT_TRUE(kovra::invoke_router(call));
  }
  EXPECT_EQ(answers->count, 1);
  EXPECT_FALSE(answers->ok);
  EXPECT_EQ(answers->value, "invalid argument `url` of command kovra_open_app_window: expected a string, got number");
}

}  // namespace
