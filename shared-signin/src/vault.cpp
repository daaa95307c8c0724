#include "vault.h"

#include <kovra/build_settings.h>

#include <keyring/keyring.h>

#include <algorithm>
#include <cstdint>

namespace signin {
namespace {

constexpr std::string_view kTarget = "default";

keyring::Attributes lookup_of(const VaultEntry& e) {
  return {{"service", e.params.service}, {"username", e.params.user}, {"target", std::string(kTarget)}};
}

keyring::NewItem item_of(const VaultEntry& e) {
  keyring::Attributes attributes = lookup_of(e);
  attributes.emplace("application", kovra::settings::keyring_marker);
  std::string label = e.params.user + "@" + e.params.service + ":" + std::string(kTarget) + " (" +
                      std::string(kovra::settings::keyring_client) + ")";
  return {std::move(attributes), std::move(label)};
}

struct Found {
  std::vector<SharedRecord> usable;
  bool unreadable = false;  // a secret that is not UTF-8 text
};

std::variant<Found, VaultError> read_all(const KeyringEntryParams& params) {
  auto items = keyring::read_items(lookup_of(keyring_entry(params)));
  if (auto* e = std::get_if<keyring::Error>(&items)) return VaultError{std::move(e->message)};
  struct Candidate {
    std::uint64_t modified;
    SharedRecord record;
  };
  std::vector<Candidate> candidates;
  Found found;
  for (auto& item : std::get<std::vector<keyring::Item>>(items)) {
    if (!item.text) found.unreadable = true;
    else if (auto record = parse_shared_record(*item.text)) candidates.push_back({item.modified, std::move(*record)});
  }
  // The service keeps whole seconds: within one, the record's own time decides.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.record.updated_at > b.record.updated_at;
  });
  for (auto& c : candidates) found.usable.push_back(std::move(c.record));
  return found;
}

}  // namespace

KeyringEntryParams keyring_entry_params() { return {"ir.kovra.desktop.signin", "shared"}; }

VaultEntry keyring_entry(const KeyringEntryParams& params) { return {params}; }

std::variant<std::optional<SharedRecord>, VaultError> read_shared_record(const KeyringEntryParams& params) {
  auto all = read_all(params);
  if (auto* e = std::get_if<VaultError>(&all)) return std::move(*e);
  auto& found = std::get<Found>(all);
  if (!found.usable.empty()) return std::optional<SharedRecord>(std::move(found.usable.front()));
  if (found.unreadable) return VaultError{"the stored secret is not UTF-8 text"};
  return std::optional<SharedRecord>{};
}

std::variant<std::vector<SharedRecord>, VaultError> read_shared_records(const KeyringEntryParams& params) {
  auto all = read_all(params);
  if (auto* e = std::get_if<VaultError>(&all)) return std::move(*e);
  return std::move(std::get<Found>(all).usable);
}

std::optional<VaultError> store_shared_record(const KeyringEntryParams& params, std::string_view text) {
  VaultEntry entry = keyring_entry(params);
  if (auto e = keyring::store_secret(lookup_of(entry), item_of(entry), text)) return VaultError{std::move(e->message)};
  return std::nullopt;
}

std::optional<VaultError> delete_shared_record(const KeyringEntryParams& params) {
  auto r = keyring::delete_items(lookup_of(keyring_entry(params)));
  if (auto* e = std::get_if<keyring::Error>(&r)) return VaultError{std::move(e->message)};
  return std::nullopt;
}

}  // namespace signin
