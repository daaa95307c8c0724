// Runs against a real Secret Service on a private session bus (see test_vault.py); the
// NoService cases on a bus that has none.
#include <gtest/gtest.h>

#include <kovra/build_settings.h>

#include "inspect.h"
#include "vault.h"

namespace {

using keyring::testing::stored_items;
using signin::keyring_entry_params;
using signin::SharedRecord;
using signin::VaultError;

const keyring::Attributes kLookup = {
    {"service", "ir.kovra.desktop.signin"}, {"username", "shared"}, {"target", "default"}};

// "record <text>", "none" or "failure".
std::string read() {
  auto r = signin::read_shared_record(keyring_entry_params());
  if (std::holds_alternative<VaultError>(r)) return "failure";
  auto& record = std::get<std::optional<SharedRecord>>(r);
  return record ? "record " + record->to_json() : "none";
}

SharedRecord record(std::string user = "user-1") { return *SharedRecord::create(user, "rt-0123456789abcdef"); }

TEST(Vault, CoordinatesAreFixed) {
  EXPECT_EQ(keyring_entry_params().service, "ir.kovra.desktop.signin");
  EXPECT_EQ(keyring_entry_params().user, "shared");
}

TEST(Vault, StoreReadReplaceDelete) {
  EXPECT_EQ(read(), "none");
  EXPECT_EQ(signin::delete_shared_record(keyring_entry_params()), std::nullopt);

  auto first = record("first");
  ASSERT_EQ(signin::store_shared_record(keyring_entry_params(), first.to_json()), std::nullopt);
  EXPECT_EQ(read(), "record " + first.to_json());

  auto second = record("second");
  ASSERT_EQ(signin::store_shared_record(keyring_entry_params(), second.to_json()), std::nullopt);
  EXPECT_EQ(read(), "record " + second.to_json());
  EXPECT_EQ(stored_items(kLookup).size(), 1u);

  EXPECT_EQ(signin::delete_shared_record(keyring_entry_params()), std::nullopt);
  EXPECT_EQ(read(), "none");
  EXPECT_TRUE(stored_items(kLookup).empty());
}

TEST(Vault, TheItemOtherProgramsLookFor) {
  auto r = record();
  ASSERT_EQ(signin::store_shared_record(keyring_entry_params(), r.to_json()), std::nullopt);
  auto items = stored_items({});
  ASSERT_EQ(items.size(), 1u);
  keyring::Attributes expected = kLookup;
  expected.emplace("application", kovra::settings::keyring_marker);
  EXPECT_EQ(items[0].attributes, expected);
  EXPECT_EQ(items[0].label,
            "shared@ir.kovra.desktop.signin:default (" + std::string(kovra::settings::keyring_client) + ")");
  EXPECT_EQ(items[0].secret, r.to_json());
}

TEST(Vault, AnUnusableSecretReadsAsNoneAndStays) {
  for (std::string text : {"not json", R"({"v":2,"user_id":"u","refresh_token":"rt-0123456789abcdef"})", ""}) {
    ASSERT_EQ(signin::store_shared_record(keyring_entry_params(), text), std::nullopt);
    EXPECT_EQ(read(), "none") << text;
    auto items = stored_items(kLookup);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, text);
  }
  // The next store replaces it.
  auto r = record();
  ASSERT_EQ(signin::store_shared_record(keyring_entry_params(), r.to_json()), std::nullopt);
  EXPECT_EQ(read(), "record " + r.to_json());
  EXPECT_EQ(stored_items(kLookup).size(), 1u);
}

TEST(Vault, ASecretThatIsNotTextIsAFailure) {
  ASSERT_TRUE(keyring::testing::plant(kLookup, "x", "\xff{}", "application/octet-stream"));
  EXPECT_EQ(read(), "failure");
  EXPECT_EQ(stored_items(kLookup).size(), 1u);
}

TEST(Vault, AnotherProgramsItemIsReadAndReplacedInPlace) {
  keyring::Attributes theirs = kLookup;
  theirs.emplace("application", "another-program");
  auto r = record("theirs");
  ASSERT_TRUE(keyring::testing::plant(theirs, "their label", r.to_json()));
  EXPECT_EQ(read(), "record " + r.to_json());
  auto ours = record("ours");
  ASSERT_EQ(signin::store_shared_record(keyring_entry_params(), ours.to_json()), std::nullopt);
  auto items = stored_items(kLookup);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes, theirs);
  EXPECT_EQ(items[0].label, "their label");
  EXPECT_EQ(items[0].secret, ours.to_json());
}

TEST(Vault, ReadingBackGivesAnEqualRecord) {
  auto r = record();
  r.updated_at = -42;
  ASSERT_EQ(signin::store_shared_record(keyring_entry_params(), r.to_json()), std::nullopt);
  auto got = signin::read_shared_record(keyring_entry_params());
  ASSERT_TRUE(std::holds_alternative<std::optional<SharedRecord>>(got));
  EXPECT_EQ(std::get<std::optional<SharedRecord>>(got), r);
}

TEST(NoService, EveryOperationIsAVaultFailure) {
  EXPECT_EQ(read(), "failure");
  EXPECT_NE(signin::store_shared_record(keyring_entry_params(), record().to_json()), std::nullopt);
  auto deleted = signin::delete_shared_record(keyring_entry_params());
  ASSERT_NE(deleted, std::nullopt);
  EXPECT_FALSE(deleted->message.empty());
}

}  // namespace
