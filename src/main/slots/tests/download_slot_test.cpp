/*
 * Checks the lock around a slot's optional content: sections run one at a time, and one that
 * throws shuts the slot for later ones. What locked() answers has two layers, whether the section
 * ran and, inside, what it returned.
 */
#include "slots/download_slot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using kovra::PendingDownload;

TEST(DownloadSlot, StartsEmptyAndKeepsWhatASectionLeaves) {
  kovra::UpdateSlot slot;
  EXPECT_EQ(slot.folder(), "kovra-update");
  EXPECT_EQ(kovra::InstallerSlot().folder(), "kovra-dravik");

  // The outer answer is true because the section ran; the inner one is false because the slot is
  // empty.
  auto empty = slot.locked([](auto& content) { return content.has_value(); });
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  EXPECT_TRUE(slot.locked([](auto& content) { content = PendingDownload{"/t/a.deb", 9, 0, {}}; }));
  auto total = slot.locked([](auto& content) { return content->total; });
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 9u);
}

TEST(DownloadSlot, AnAbnormalEndPoisonsForGoodAndLeavesTheContent) {
  kovra::InstallerSlot slot;
  slot.locked([](auto& content) { content = PendingDownload{"/t/a.deb", 0, 3, {}}; });
  EXPECT_THROW(slot.locked([](auto& content) {
    content->received = 99;
    throw std::runtime_error("boom");
  }), std::runtime_error);
  EXPECT_TRUE(slot.poisoned());

  bool ran = false;
  // A poisoned slot answers false without calling the section, which the untouched flag proves.
  EXPECT_FALSE(slot.locked([&](auto&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(slot.locked([](auto& content) { return content->received; }));
}

TEST(DownloadSlot, SectionsNeverInterleave) {
  kovra::UpdateSlot slot;
  slot.locked([](auto& content) { content = PendingDownload{}; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) slot.locked([](auto& content) { ++content->received; });
    });
  for (auto& t : threads) t.join();
  // Four threads add 10000 each; a lost update would leave less than 40000.
  EXPECT_EQ(*slot.locked([](auto& content) { return content->received; }), 40000u);
}

}  // namespace
