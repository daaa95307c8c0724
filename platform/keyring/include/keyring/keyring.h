// A thin front over the desktop Secret Service (libsecret). Items are addressed by plain
// attributes with no schema: an item carries exactly the attributes it was created with.
// Every call blocks until the Secret Service answers and may be made from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace keyring {

using Attributes = std::map<std::string, std::string>;

// A Secret Service failure, with its message.
struct Error {
  std::string message;
};

// No item matches the lookup.
struct NoEntry {};

// What a new item is created with.
struct NewItem {
  Attributes attributes;
  std::string label;
};

// One matching item as the Secret Service keeps it.
struct Item {
  std::optional<std::string> text;  // the secret, when it is UTF-8 text
  std::uint64_t modified = 0;       // seconds since the epoch
};

// Every item matching `lookup`, the most recently modified first. An item whose secret cannot be
// had (it stays locked) is an error.
std::variant<std::vector<Item>, Error> read_items(const Attributes& lookup);

// Leaves `secret` (content type "text/plain") as the one item matching `lookup`: it replaces the
// secret of the most recently modified match, keeping that item's label and attributes, and
// deletes every other match; when none matches, it creates `item` in the default collection.
std::optional<Error> store_secret(const Attributes& lookup, const NewItem& item, std::string_view secret);

// Deletes every item matching `lookup`. Answers true when there was one.
std::variant<bool, Error> delete_items(const Attributes& lookup);

}  // namespace keyring
