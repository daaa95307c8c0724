// The hand-off's decisions over a faked keyring and platform: which word each failure gives,
// what is stored, and when the record is deleted.
#include "handoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kovra::Fallback;
using signin::NetErrorKind;
using signin::RefreshError;

constexpr const char* stored_token = "rt-stored-0000000001";

// A keyring holding one record and a platform that answers as scripted; it notes every call.
struct World {
  // The closing 5 is updated_at, low enough that a freshly made record must exceed it.
  std::variant<std::optional<signin::SharedRecord>, signin::VaultError> record =
      signin::SharedRecord{1, "user-1", stored_token, 5};
  // The defaults script a full success, so a test changes one field to make one step fail.
  std::variant<signin::TokenPair, RefreshError> refresh = signin::TokenPair{"at-new", "rt-rotated-000000001"};
  // Empty means that the store succeeds.
  std::optional<signin::VaultError> store_error;
  std::variant<std::string, NetErrorKind> ticket = std::string("tk-0123456789abcdef");

  // Compared as a whole list, so an extra, missing or misplaced call fails the test.
  std::vector<std::string> calls;
  // Stays empty when the store is not reached or is scripted to fail.
  std::optional<signin::SharedRecord> stored;

  // The lambdas hold this World's address, so it must stay in place while they are used. They read
  // the scripted answers when called, not when fake() runs.
  kovra::HandoffCalls fake() {
    return {
        .read_record = [this] { calls.push_back("read"); return record; },
        .refresh = [this](std::string_view token) { calls.push_back("refresh " + std::string(token)); return refresh; },
        .store = [this](std::string_view text) {
          calls.push_back("store");
          // Reading the text back lets a test check the record's fields without depending on the
          // JSON layout.
          if (!store_error) stored = signin::parse_shared_record(text);
          return store_error;
        },
        .remove = [this] { calls.push_back("remove"); },
        .mint = [this](std::string_view access) { calls.push_back("mint " + std::string(access)); return ticket; },
    };
  }
};

using Calls = std::vector<std::string>;
const std::string refresh_call = std::string("refresh ") + stored_token;

// fallback_word looks its words up by position, so a reordered enum or word list shows up here.
TEST(Handoff, FallbackWordsInOrder) {
  EXPECT_EQ(kovra::fallback_word(Fallback::no_record), "no-record");
  EXPECT_EQ(kovra::fallback_word(Fallback::refused), "refused");
  EXPECT_EQ(kovra::fallback_word(Fallback::offline), "offline");
  EXPECT_EQ(kovra::fallback_word(Fallback::busy), "busy");
  EXPECT_EQ(kovra::fallback_word(Fallback::no_vault), "no-vault");
}

TEST(Handoff, AStoredSignInIsRefreshedRotatedAndMinted) {
  World w;
  auto outcome = kovra::redeem_shared_record(w.fake());
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), "tk-0123456789abcdef");
  // Two rules in one list: the rotated token is stored before the mint, and the mint gets the new
  // access token "at-new".
  EXPECT_EQ(w.calls, (Calls{"read", refresh_call, "store", "mint at-new"}));
  ASSERT_TRUE(w.stored);
  EXPECT_EQ(w.stored->user_id, "user-1");
  EXPECT_EQ(w.stored->refresh_token, "rt-rotated-000000001");
  // The record is made anew, not copied with the old time.
  EXPECT_GT(w.stored->updated_at, 5);
}

// The cases follow the order of the steps. Each call list ends at the step that failed, with
// "remove" added only after a refusal.
TEST(Handoff, EachFailureFallsBackWithItsWord) {
  struct Case {
    const char* what;
    // A plain function pointer cannot capture, so a script can change only the World it is given.
    void (*script)(World&);
    Fallback word;
    Calls calls;
  };
  // Two cases share no_vault and differ in their calls: the token "short" is turned down while the
  // record is being made, so "store" is missing, whereas a failing keyring is reached and "store"
  // is listed.
  const Case cases[] = {
      {"keyring fails", [](World& w) { w.record = signin::VaultError{"no service"}; }, Fallback::no_vault, {"read"}},
      {"no record", [](World& w) { w.record = std::nullopt; }, Fallback::no_record, {"read"}},
      {"refresh not sent", [](World& w) { w.refresh = RefreshError::NotSent; }, Fallback::offline,
       {"read", refresh_call}},
      {"refresh refused", [](World& w) { w.refresh = RefreshError::Refused; }, Fallback::refused,
       {"read", refresh_call, "remove"}},
      {"refresh unavailable", [](World& w) { w.refresh = RefreshError::Unavailable; }, Fallback::offline,
       {"read", refresh_call}},
      {"refresh bad reply", [](World& w) { w.refresh = RefreshError::BadReply; }, Fallback::offline,
       {"read", refresh_call}},
      {"rotated token breaks the record rules",
       [](World& w) { w.refresh = signin::TokenPair{"at-new", "short"}; }, Fallback::no_vault,
       {"read", refresh_call}},
      {"store fails", [](World& w) { w.store_error = signin::VaultError{"locked"}; }, Fallback::no_vault,
       {"read", refresh_call, "store"}},
      {"mint refused", [](World& w) { w.ticket = NetErrorKind::Refused; }, Fallback::refused,
       {"read", refresh_call, "store", "mint at-new", "remove"}},
      {"mint unavailable", [](World& w) { w.ticket = NetErrorKind::Unavailable; }, Fallback::offline,
       {"read", refresh_call, "store", "mint at-new"}},
      {"mint bad reply", [](World& w) { w.ticket = NetErrorKind::BadReply; }, Fallback::offline,
       {"read", refresh_call, "store", "mint at-new"}},
  };
  for (const auto& c : cases) {
    // A new World for each case keeps scripts and noted calls from carrying over.
    World w;
    c.script(w);
    auto outcome = kovra::redeem_shared_record(w.fake());
    // Stops the test before std::get could throw on a ticket; the case's text tells which row it
    // was.
    ASSERT_TRUE(std::holds_alternative<Fallback>(outcome)) << c.what;
    EXPECT_EQ(std::get<Fallback>(outcome), c.word) << c.what;
    EXPECT_EQ(w.calls, c.calls) << c.what;
  }
}

}  // namespace
