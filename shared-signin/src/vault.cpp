#include "vault.h"

#include <kovra/build_settings.h>

#include <keyring/keyring.h>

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

}  // namespace

KeyringEntryParams keyring_entry_params() { return {"ir.kovra.desktop.signin", "shared"}; }

VaultEntry keyring_entry(const KeyringEntryParams& params) { return {params}; }

std::variant<std::optional<SharedRecord>, VaultError> read_shared_record(const KeyringEntryParams& params) {
  auto secret = keyring::read_secret(lookup_of(keyring_entry(params)));
  if (auto* e = std::get_if<keyring::Error>(&secret)) return VaultError{std::move(e->message)};
  if (std::holds_alternative<keyring::NoEntry>(secret)) return std::optional<SharedRecord>{};
  return parse_shared_record(std::get<std::string>(secret));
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
