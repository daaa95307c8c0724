// Runs against a real Secret Service on a private session bus (see test_vault.py); the
// NoService cases on a bus that has none.
#include <gtest/gtest.h>

#include <kovra/build_settings.h>

#include <chrono>
#include <thread>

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

// The Secret Service keeps modification times in whole seconds.
void next_second() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

keyring::Attributes of(const std::string& application) {
  keyring::Attributes a = kLookup;
  a.emplace("application", application);
  return a;
}

std::string records() {
  auto r = signin::read_shared_records(keyring_entry_params());
  if (std::holds_alternative<VaultError>(r)) return "failure";
  std::string out;
  for (auto& record : std::get<std::vector<SharedRecord>>(r)) out += (out.empty() ? "" : " ") + record.user_id;
  return out;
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
  EXPECT_EQ(records(), "");  // passed over by a sign-out, which deletes it all the same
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

TEST(Vault, OfSeveralItemsTheNewestUsableRecordIsRead) {
  auto older = record("older"), newer = record("newer");
  ASSERT_TRUE(keyring::testing::plant(of("a"), "a", older.to_json()));
  next_second();
  ASSERT_TRUE(keyring::testing::plant(of("b"), "b", newer.to_json()));
  next_second();
  ASSERT_TRUE(keyring::testing::plant(of("c"), "c", "not a record"));
  ASSERT_TRUE(keyring::testing::plant(of("d"), "d", "\xff", "application/octet-stream"));
  EXPECT_EQ(read(), "record " + newer.to_json());
  EXPECT_EQ(records(), "newer older");
  EXPECT_EQ(stored_items(kLookup).size(), 4u);  // reading leaves them all
}

TEST(Vault, WithinOneSecondTheLaterRecordIsRead) {
  auto early = record("early"), late = record("late");
  early.updated_at = 5;
  late.updated_at = 9;
  ASSERT_TRUE(keyring::testing::plant(of("a"), "a", late.to_json()));
  ASSERT_TRUE(keyring::testing::plant(of("b"), "b", early.to_json()));
  ASSERT_TRUE(keyring::testing::plant(of("c"), "c", "\xff", "application/octet-stream"));
  EXPECT_EQ(read(), "record " + late.to_json());
  EXPECT_EQ(records(), "late early");
}

TEST(Vault, StoringAndDeletingTakeEveryMatchingItem) {
  for (const char* app : {"a", "b", "c"}) ASSERT_TRUE(keyring::testing::plant(of(app), app, record(app).to_json()));
  auto r = record("stored");
  ASSERT_EQ(signin::store_shared_record(keyring_entry_params(), r.to_json()), std::nullopt);
  EXPECT_EQ(read(), "record " + r.to_json());
  auto items = stored_items(kLookup);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, r.to_json());

  ASSERT_TRUE(keyring::testing::plant(of("d"), "d", "\xff", "application/octet-stream"));
  EXPECT_EQ(signin::delete_shared_record(keyring_entry_params()), std::nullopt);
  EXPECT_TRUE(stored_items(kLookup).empty());
}

TEST(NoService, EveryOperationIsAVaultFailure) {
  EXPECT_EQ(read(), "failure");
  EXPECT_NE(signin::store_shared_record(keyring_entry_params(), record().to_json()), std::nullopt);
  auto deleted = signin::delete_shared_record(keyring_entry_params());
  ASSERT_NE(deleted, std::nullopt);
  EXPECT_FALSE(deleted->message.empty());
}

}  // namespace
