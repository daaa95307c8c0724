// The start-up hand-off: when another of the user's Kovra programs has left a shared sign-in in
// the keyring, the main window opens on the platform's hand-off address, which turns a one-time
// ticket into a web session and goes on to the start address's path. Anything failing on the way
// opens the start address itself, and the page signs in by itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/calls.h"
#include "record.h"
#include "vault.h"

namespace kovra {

// Why the main window opens on the start address; the word is what the log shows.
enum class Fallback { no_record, refused, offline, busy, no_vault };
std::string_view fallback_word(Fallback why);

// What redeeming the stored sign-in asks of the keyring and the platform.
struct HandoffCalls {
  std::function<std::variant<std::optional<signin::SharedRecord>, signin::VaultError>()> read_record;
  std::function<std::variant<signin::TokenPair, signin::RefreshError>(std::string_view refresh_token)> refresh;
  std::function<std::optional<signin::VaultError>(std::string_view record_text)> store;
  std::function<void()> remove;
  std::function<std::variant<std::string, signin::NetErrorKind>(std::string_view access_token)> mint;
};

// With the device lock held: refreshes the stored record, stores the rotated refresh token and
// mints a ticket with the new access token. A refusal deletes the record; nothing else does.
std::variant<std::string, Fallback> redeem_shared_record(const HandoffCalls& calls);

// The main window's first page: the hand-off address, or the start address unchanged. Logs one
// sign-in line and moves last_signed_out_at to the marker (while shared sign-in is on).
std::string start_page_handoff(const std::string& start_address);

}  // namespace kovra
