// A thin front over the desktop Secret Service (libsecret). Items are addressed by plain
// attributes with no schema: an item carries exactly the attributes it was created with.
// Every call blocks until the Secret Service answers and may be made from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// The secret, as UTF-8 text, of the one item matching `lookup`. A secret that is not UTF-8 text
// and several matching items are errors.
std::variant<std::string, NoEntry, Error> read_secret(const Attributes& lookup);

// Replaces the secret of the one item matching `lookup`, keeping its label and attributes; when
// none matches, creates `item` in the default collection. The secret's content type is
// "text/plain". Several matching items are an error.
std::optional<Error> store_secret(const Attributes& lookup, const NewItem& item, std::string_view secret);

// Deletes every item matching `lookup`. Answers true when there was one.
std::variant<bool, Error> delete_items(const Attributes& lookup);

}  // namespace keyring
