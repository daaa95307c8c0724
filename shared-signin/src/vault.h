// The keyring item that holds the shared record. Its attributes and label are what the user's
// other Kovra programs look for: they must not change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "record.h"

namespace signin {

struct KeyringEntryParams {
  std::string service;
  std::string user;
};

// The coordinates every sharing program uses.
KeyringEntryParams keyring_entry_params();

// One item of the Secret Service, looked up by service, username and the default target.
struct VaultEntry {
  KeyringEntryParams params;
};
VaultEntry keyring_entry(const KeyringEntryParams& params);

// A vault failure: the Secret Service's message.
struct VaultError {
  std::string message;
};

// A usable record; nothing when there is no item or its secret is no usable record (the item is
// then left as it is); or a vault failure.
std::variant<std::optional<SharedRecord>, VaultError> read_shared_record(const KeyringEntryParams& params);

// Creates the item, or replaces the secret of the existing one.
std::optional<VaultError> store_shared_record(const KeyringEntryParams& params, std::string_view text);

// Deletes the item; no item is success too.
std::optional<VaultError> delete_shared_record(const KeyringEntryParams& params);

}  // namespace signin
