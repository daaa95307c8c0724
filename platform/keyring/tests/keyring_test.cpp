// Runs against a real Secret Service on a private session bus (see test_keyring.py); the
// NoService cases on a bus that has none.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "inspect.h"
#include "keyring/keyring.h"

namespace {

using keyring::Attributes;
using keyring::testing::stored_items;

// This is a subset of kItem's attributes: "marker" is left out, so a match through kLookup can
// also find items that lack it.
const Attributes kLookup = {{"service", "svc.test"}, {"username", "u"}};
const keyring::NewItem kItem = {{{"service", "svc.test"}, {"username", "u"}, {"marker", "m"}}, "u@svc.test (test)"};

// "none", "error:…", or the items newest first: "secret:…" or "not text", joined by " | ".
std::string read_text(const Attributes& lookup) {
  // The Error alternative is tested first, because std::get on the vector throws when the variant
  // holds an Error.
  auto r = keyring::read_items(lookup);
  if (auto* e = std::get_if<keyring::Error>(&r)) return "error:" + e->message;
  std::string out;
  for (const auto& item : std::get<std::vector<keyring::Item>>(r))
    out += (out.empty() ? "" : " | ") + (item.text ? "secret:" + *item.text : std::string("not text"));
  // Every item adds some text, an empty secret still giving "secret:", so an empty string here can
  // mean nothing but that no item matched.
  return out.empty() ? "none" : out;
}

// The Secret Service keeps modification times in whole seconds.
void next_second() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// The first check holds only if nothing matching kLookup is stored when the test starts.
TEST(Keyring, StoreReadReplaceDelete) {
  EXPECT_EQ(read_text(kLookup), "none");
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, "first"), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:first");

  // Storing again under the same lookup must overwrite: the single item counted below would be two
  // if the second call had added one.
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, "second"), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:second");
  auto items = stored_items(kLookup);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes, kItem.attributes);  // exactly these: no schema attribute
  EXPECT_EQ(items[0].label, kItem.label);

  // The result holds a bool or an Error. True means something was removed, and the repeat call
  // below gives false, so finding nothing to delete is not an error.
  auto removed = keyring::delete_items(kLookup);
  ASSERT_TRUE(std::holds_alternative<bool>(removed));
  EXPECT_TRUE(std::get<bool>(removed));
  EXPECT_EQ(read_text(kLookup), "none");
  removed = keyring::delete_items(kLookup);
  ASSERT_TRUE(std::holds_alternative<bool>(removed));
  EXPECT_FALSE(std::get<bool>(removed));
}

TEST(Keyring, ReplacingKeepsAnotherProgramsLabelAndAttributes) {
  // These attributes match kLookup but lack "marker" and add "application", so the checks below
  // can tell an updated item from one rewritten with kItem's attributes.
  Attributes theirs = {{"service", "svc.test"}, {"username", "u"}, {"application", "other"}};
  ASSERT_TRUE(keyring::testing::plant(theirs, "their label", "old"));
  EXPECT_EQ(read_text(kLookup), "secret:old");
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, "new"), std::nullopt);
  auto items = stored_items(kLookup);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "new");
  EXPECT_EQ(items[0].attributes, theirs);
  EXPECT_EQ(items[0].label, "their label");
}

TEST(Keyring, LookupMatchesOnTheGivenAttributesOnly) {
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, "s"), std::nullopt);
  EXPECT_EQ(read_text({{"service", "svc.test"}, {"username", "other"}}), "none");
  // The extra "marker" narrows the lookup and still matches, since kItem was stored with it.
  EXPECT_EQ(read_text({{"service", "svc.test"}, {"username", "u"}, {"marker", "m"}}), "secret:s");
}

TEST(Keyring, SecretsAreTextWithAnyCharacter) {
  // The length is explicit because the text holds a NUL, where the constructor without a length
  // would stop: 9 bytes to the newline, 9 for "line two ", 2 for the Arabic letter, 1 for the NUL
  // and 3 for "end" make 24.
  std::string text = std::string("line one\nline two \xd8\xa7\0end", 24);
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, text), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:" + text);
  // An empty secret is a stored value and must read differently from "none".
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, ""), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:");
}

TEST(Keyring, ASecretThatIsNotUtf8HasNoText) {
  // The byte 0xff cannot occur in UTF-8, so the item is found but its text is empty.
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, kItem.label, "\xff\xfe bytes", "application/octet-stream"));
  EXPECT_EQ(read_text(kLookup), "not text");
  EXPECT_EQ(stored_items(kLookup).size(), 1u);  // left in place
}

TEST(Keyring, SeveralMatchingItemsAreReadNewestFirst) {
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, "one", "1"));
  // Without the pause two items could share a modification second, and their order would not be
  // determined.
  next_second();
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, "two", "2"));
  next_second();
  // The newest item is the unreadable one, which shows that it neither hides the older items nor
  // turns the read into an error.
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, "three", "\xff", "application/octet-stream"));
  EXPECT_EQ(read_text(kLookup), "not text | secret:2 | secret:1");
  auto r = keyring::read_items(kLookup);
  auto& items = std::get<std::vector<keyring::Item>>(r);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_GT(items[0].modified, items[1].modified);
  EXPECT_GT(items[1].modified, items[2].modified);
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(items[0].modified, now);
  // The oldest item may be up to 30 seconds old, which leaves room for the two pauses above.
  // Adding to the left side avoids an unsigned subtraction that could wrap.
  EXPECT_GE(items[2].modified + 30, now);
}

TEST(Keyring, StoringLeavesOneItemOfSeveral) {
  Attributes theirs = {{"service", "svc.test"}, {"username", "u"}, {"application", "other"}};
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, "ours", "1"));
  next_second();
  ASSERT_TRUE(keyring::testing::plant(theirs, "theirs", "2"));
  // kLookup matches both planted items, so this call has to update one and remove the other.
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, "3"), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:3");
  auto items = stored_items(kLookup);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "theirs");  // the newest match is the one kept
  EXPECT_EQ(items[0].attributes, theirs);
}

TEST(Keyring, DeletingRemovesEveryMatch) {
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, "one", "1"));
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, "two", "\xff", "application/octet-stream"));
  // This item differs from the lookup in its username alone and must survive the deletion.
  ASSERT_TRUE(keyring::testing::plant({{"service", "svc.test"}, {"username", "other"}}, "apart", "x"));
  auto removed = keyring::delete_items(kLookup);
  ASSERT_TRUE(std::holds_alternative<bool>(removed));
  EXPECT_TRUE(std::get<bool>(removed));
  EXPECT_TRUE(stored_items(kLookup).empty());
  EXPECT_EQ(read_text({{"service", "svc.test"}, {"username", "other"}}), "secret:x");
}

TEST(NoService, EveryCallIsAnErrorNotNoEntry) {
  // With a start position of 0, rfind can match only at the beginning, so a result of 0 means the
  // text has the prefix "error:". A plain "none" would fail here.
  EXPECT_EQ(read_text(kLookup).rfind("error:", 0), 0u) << read_text(kLookup);
  auto stored = keyring::store_secret(kLookup, kItem, "x");
  ASSERT_NE(stored, std::nullopt);
  EXPECT_FALSE(stored->message.empty());
  EXPECT_TRUE(std::holds_alternative<keyring::Error>(keyring::delete_items(kLookup)));
}

}  // namespace
