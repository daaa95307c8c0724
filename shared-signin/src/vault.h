// The keyring item that holds the shared record. Its attributes and label are what the user's
// other Kovra programs look for: they must not change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The record to use: that of the most recently modified matching item whose secret is a usable
// record (items of one second: the later `updated_at`). Nothing when there is no item or none
// holds a usable record (the items are then left as they are); a vault failure, also when no
// usable record is found and a secret is not UTF-8 text.
std::variant<std::optional<SharedRecord>, VaultError> read_shared_record(const KeyringEntryParams& params);

// Every usable record among the matching items, in the order of `read_shared_record`; items
// whose secret is no usable record, UTF-8 or not, are passed over.
std::variant<std::vector<SharedRecord>, VaultError> read_shared_records(const KeyringEntryParams& params);

// Leaves `text` as the one matching item: the newest match gets it, the others are deleted; with
// none, the item is created.
std::optional<VaultError> store_shared_record(const KeyringEntryParams& params, std::string_view text);

// Deletes every matching item; no item is success too.
std::optional<VaultError> delete_shared_record(const KeyringEntryParams& params);

}  // namespace signin
