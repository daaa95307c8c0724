// Runs against a real Secret Service on a private session bus (see test_keyring.py); the
// NoService cases on a bus that has none.
#include <gtest/gtest.h>

#include "inspect.h"
#include "keyring/keyring.h"

namespace {

using keyring::Attributes;
using keyring::testing::stored_items;

const Attributes kLookup = {{"service", "svc.test"}, {"username", "u"}};
const keyring::NewItem kItem = {{{"service", "svc.test"}, {"username", "u"}, {"marker", "m"}}, "u@svc.test (test)"};

std::string read_text(const Attributes& lookup) {
  auto r = keyring::read_secret(lookup);
  if (auto* s = std::get_if<std::string>(&r)) return "secret:" + *s;
  if (std::holds_alternative<keyring::NoEntry>(r)) return "none";
  return "error:" + std::get<keyring::Error>(r).message;
}

TEST(Keyring, StoreReadReplaceDelete) {
  EXPECT_EQ(read_text(kLookup), "none");
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, "first"), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:first");

  ASSERT_EQ(keyring::store_secret(kLookup, kItem, "second"), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:second");
  auto items = stored_items(kLookup);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes, kItem.attributes);  // exactly these: no schema attribute
  EXPECT_EQ(items[0].label, kItem.label);

  auto removed = keyring::delete_items(kLookup);
  ASSERT_TRUE(std::holds_alternative<bool>(removed));
  EXPECT_TRUE(std::get<bool>(removed));
  EXPECT_EQ(read_text(kLookup), "none");
  removed = keyring::delete_items(kLookup);
  ASSERT_TRUE(std::holds_alternative<bool>(removed));
  EXPECT_FALSE(std::get<bool>(removed));
}

TEST(Keyring, ReplacingKeepsAnotherProgramsLabelAndAttributes) {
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
  EXPECT_EQ(read_text({{"service", "svc.test"}, {"username", "u"}, {"marker", "m"}}), "secret:s");
}

TEST(Keyring, SecretsAreTextWithAnyCharacter) {
  std::string text = std::string("line one\nline two \xd8\xa7\0end", 24);
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, text), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:" + text);
  ASSERT_EQ(keyring::store_secret(kLookup, kItem, ""), std::nullopt);
  EXPECT_EQ(read_text(kLookup), "secret:");
}

TEST(Keyring, ASecretThatIsNotUtf8IsAnError) {
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, kItem.label, "\xff\xfe bytes", "application/octet-stream"));
  EXPECT_EQ(read_text(kLookup).rfind("error:", 0), 0u);
  EXPECT_EQ(stored_items(kLookup).size(), 1u);  // left in place
}

TEST(Keyring, SeveralMatchingItems) {
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, "one", "1"));
  ASSERT_TRUE(keyring::testing::plant(kItem.attributes, "two", "2"));
  EXPECT_EQ(read_text(kLookup), "error:several keyring items match");
  EXPECT_NE(keyring::store_secret(kLookup, kItem, "3"), std::nullopt);
  auto removed = keyring::delete_items(kLookup);
  ASSERT_TRUE(std::holds_alternative<bool>(removed));
  EXPECT_TRUE(std::get<bool>(removed));
  EXPECT_TRUE(stored_items(kLookup).empty());
}

TEST(NoService, EveryCallIsAnErrorNotNoEntry) {
  EXPECT_EQ(read_text(kLookup).rfind("error:", 0), 0u) << read_text(kLookup);
  auto stored = keyring::store_secret(kLookup, kItem, "x");
  ASSERT_NE(stored, std::nullopt);
  EXPECT_FALSE(stored->message.empty());
  EXPECT_TRUE(std::holds_alternative<keyring::Error>(keyring::delete_items(kLookup)));
}

}  // namespace
