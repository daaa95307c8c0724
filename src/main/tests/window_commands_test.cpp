// The pure parts of the window commands: label cleaning and size clamping.
#include "window_commands.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowCommands, CleanLabel) {
  struct Case {
    std::optional<std::string> asked;
    std::string label;
  };
  const Case cases[] = {
      {std::nullopt, "kovra-game"},
      {"", "kovra-game"},
      {"+++", "kovra-game"},
      {"main", "main"},
      {"my game/1.2 x", "mygame12x"},
      {"kovra-battle-7", "kovra-battle-7"},
      {"a_b-C", "a_b-C"},
      {std::string(60, 'q'), std::string(48, 'q')},
      {"\xD9\x82x\xC3\xA9y", "xy"},  // non-ASCII letters dropped
      {std::string(47, 'a') + "//b!c", std::string(47, 'a') + "b"},
  };
  for (auto& c : cases) EXPECT_EQ(kovra::clean_window_label(c.asked), c.label) << c.asked.value_or("(absent)");
}

TEST(WindowCommands, ClampSize) {
  kovra::Bounds ctl{320, 7680, 1280}, fresh{480, 7680, 1280};
  EXPECT_EQ(kovra::clamp_size(100.0, ctl), 320);
  EXPECT_EQ(kovra::clamp_size(100.0, fresh), 480);
  EXPECT_EQ(kovra::clamp_size(10000.0, ctl), 7680);
  EXPECT_EQ(kovra::clamp_size(-5.0, ctl), 320);
  EXPECT_EQ(kovra::clamp_size(std::nullopt, ctl), 1280);
  EXPECT_EQ(kovra::clamp_size(1000.5, ctl), 1000.5);
}

}  // namespace
