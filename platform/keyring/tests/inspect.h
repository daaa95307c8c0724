// For tests: what the Secret Service itself holds, read straight through libsecret, and items
// planted as another program would leave them.
#pragma once

#include <string>
#include <vector>

#include "keyring/keyring.h"

namespace keyring::testing {

struct StoredItem {
  std::string label;
  Attributes attributes;  // as stored, but for the generic schema gnome-keyring adds on reload
  std::string secret;  // raw bytes
};

// Every item whose attributes include `lookup`.
std::vector<StoredItem> stored_items(const Attributes& lookup);

// Creates an item with exactly these attributes and a secret of any bytes; false on failure.
bool plant(const Attributes& attributes, const std::string& label, const std::string& secret,
           const std::string& content_type = "text/plain");

}  // namespace keyring::testing
