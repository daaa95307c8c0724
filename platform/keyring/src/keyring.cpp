/*
 * Reads, stores and deletes secrets through libsecret's blocking calls. Each public function gets
 * the service, searches for the lookup's attributes and then works on the items found, stopping at
 * the first error. Reading and storing share one order, newest first, so the item that a store
 * overwrites is the one that a read lists first. Smart pointers with the deleters below release
 * what libsecret and GLib hand out, on early returns too.
 */
#include "keyring/keyring.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace keyring {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Frees the list and drops the reference held on each item. GLib's empty list is a null pointer,
// for which nothing runs.
struct ItemsFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Table = std::unique_ptr<GHashTable, TableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Items = std::unique_ptr<GList, ItemsFree>;

// Takes over `e` and frees it once the message is copied. A call may fail without setting an
// error, so null gets a general text.
Error take(GError* e) {
  std::unique_ptr<GError, GErrorFree> owned(e);
  return Error{e && e->message ? e->message : "unknown Secret Service error"};
}

// The table borrows the map's strings; it must not outlive `attributes`.
Table table_of(const Attributes& attributes) {
  Table t(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [k, v] : attributes)
    g_hash_table_insert(t.get(), const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  return t;
}

// libsecret keeps one shared connection per process and hands out references to it.
std::variant<Service, Error> service() {
  GError* e = nullptr;
  // Opening the session here prepares the encrypted or plain channel over which secrets travel.
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  if (!s) return take(e);
  return Service(s);
}

std::variant<Items, Error> search(SecretService* s, const Attributes& lookup, bool load_secrets) {
  // Without the ALL flag the search would stop at one match, and duplicates would go unnoticed.
  // UNLOCK may prompt the user. Secrets are loaded only for reading, as storing and deleting do
  // not need the old ones.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                              (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  Table t = table_of(lookup);
  GError* e = nullptr;
  GList* found = secret_service_search_sync(s, nullptr, t.get(), flags, nullptr, &e);
  // The error decides, not the list: a null list without an error just means that nothing matched.
  if (e) {
    g_list_free_full(found, g_object_unref);
    return take(e);
  }
  return Items(found);
}

// UTF-8 as the wider world defines it: NUL is a character like any other.
bool is_utf8(const char* data, size_t size) {
  // GLib's check refuses NUL bytes, so the text is checked in the runs between them. For "a", NUL,
  // "b" the first run is 1 byte, then `data` moves on by 2 and the last run is the 1 byte left.
  // Empty input is valid.
  while (size > 0) {
    const void* nul = std::memchr(data, '\0', size);
    size_t run = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : size;
    if (run > 0 && !g_utf8_validate_len(data, run, nullptr)) return false;
    if (!nul) break;
    data += run + 1;
    size -= run + 1;
  }
  return true;
}

// Most recently modified first; items modified in the same second keep the service's order.
std::vector<SecretItem*> newest_first(GList* items) {
  // The pointers are borrowed from `items`, so the list must outlive the result.
  std::vector<SecretItem*> out;
  for (GList* i = items; i; i = i->next) out.push_back(SECRET_ITEM(i->data));
  std::stable_sort(out.begin(), out.end(),
                   [](SecretItem* a, SecretItem* b) { return secret_item_get_modified(a) > secret_item_get_modified(b); });
  return out;
}

std::optional<Error> remove(SecretItem* item) {
  GError* e = nullptr;
  if (!secret_item_delete_sync(item, nullptr, &e)) return take(e);
  return std::nullopt;
}

}  // namespace

std::variant<std::vector<Item>, Error> read_items(const Attributes& lookup) {
  auto s = service();
  if (auto* e = std::get_if<Error>(&s)) return *e;
  auto found = search(std::get<Service>(s).get(), lookup, true);
  if (auto* e = std::get_if<Error>(&found)) return *e;
  std::vector<Item> out;
  for (SecretItem* item : newest_first(std::get<Items>(found).get())) {
    // Returns a reference of its own, or null if no secret was loaded. One such item fails the
    // whole read, so the caller does not mistake a partial list for all there is.
    Value value(secret_item_get_secret(item));
    if (!value) return Error{"the keyring item is locked"};
    gsize size = 0;
    const gchar* data = secret_value_get(value.get(), &size);
    Item read{std::nullopt, secret_item_get_modified(item)};
    // An item that holds other bytes stays in the result without text, so the caller can still see
    // that it exists. The length is passed on, which keeps NULs inside the text.
    if (is_utf8(data, size)) read.text.emplace(data, size);
    out.push_back(std::move(read));
  }
  return out;
}

std::optional<Error> store_secret(const Attributes& lookup, const NewItem& item, std::string_view secret) {
  auto s = service();
  if (auto* e = std::get_if<Error>(&s)) return *e;
  SecretService* svc = std::get<Service>(s).get();
  auto found = search(svc, lookup, false);
  if (auto* e = std::get_if<Error>(&found)) return *e;
  // The order decides which item survives: the first gets the new secret, the others are deleted.
  std::vector<SecretItem*> items = newest_first(std::get<Items>(found).get());

  Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* e = nullptr;
  // Setting the secret on the existing item leaves its label and attributes alone; `item` is used
  // only if nothing matched. The temporary table lives until the whole expression is done, and so
  // through the blocking store.
  bool ok = !items.empty() ? secret_item_set_secret_sync(items.front(), value.get(), nullptr, &e)
                           : secret_service_store_sync(svc, nullptr, table_of(item.attributes).get(),
                                                       SECRET_COLLECTION_DEFAULT, item.label.c_str(), value.get(),
                                                       nullptr, &e);
  // Nothing has been deleted at this point, so a failed write leaves the other matches in place.
  if (!ok) return take(e);
  // The new secret is in place first, so that a failure here still leaves it the newest.
  for (size_t i = 1; i < items.size(); ++i)
    if (auto failed = remove(items[i])) return failed;
  return std::nullopt;
}

// Deletes in the order of the search and stops at the first failure; items deleted before it stay
// deleted, and the error is returned instead of true.
std::variant<bool, Error> delete_items(const Attributes& lookup) {
  auto s = service();
  if (auto* e = std::get_if<Error>(&s)) return *e;
  auto found = search(std::get<Service>(s).get(), lookup, false);
  if (auto* e = std::get_if<Error>(&found)) return *e;
  GList* items = std::get<Items>(found).get();
  for (GList* i = items; i; i = i->next)
    if (auto failed = remove(SECRET_ITEM(i->data))) return *failed;
  // A null list means that nothing matched. The pointer still tells after the deletions, because
  // those remove the stored items and not the list.
  return items != nullptr;
}

}  // namespace keyring
