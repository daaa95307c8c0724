/*
 * Looks into the keyring and puts items there for tests, calling libsecret directly so that the
 * results do not depend on the keyring functions being tested. `stored_items` copies what matches
 * a lookup into plain structures, and `plant` adds one item with a chosen label and content type.
 * Errors carry no text here: they show as an empty list, an empty field or false.
 */
#include "inspect.h"

#include <libsecret/secret.h>

namespace keyring::testing {
namespace {

// Borrows the strings of `a`, which must outlive the table; the caller drops the reference.
GHashTable* table(const Attributes& a) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [k, v] : a) g_hash_table_insert(t, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  return t;
}

}  // namespace

std::vector<StoredItem> stored_items(const Attributes& lookup) {
  std::vector<StoredItem> out;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  // No service and no match look the same to the caller: an empty list.
  if (!service) return out;
  GHashTable* t = table(lookup);
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(service, nullptr, t, flags, nullptr, nullptr);
  for (GList* i = items; i; i = i->next) {
    auto* item = SECRET_ITEM(i->data);
    StoredItem s;
    // The label is a copy that has to be freed, and it may be null.
    gchar* label = secret_item_get_label(item);
    s.label = label ? label : "";
    g_free(label);
    // Comes with a reference of its own, dropped once the entries have been copied into the map.
    GHashTable* attrs = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, attrs);
    while (g_hash_table_iter_next(&it, &k, &v)) s.attributes.emplace(static_cast<char*>(k), static_cast<char*>(v));
    // gnome-keyring reports this for every item it has reloaded from its file, whoever made it.
    if (auto g = s.attributes.find("xdg:schema"); g != s.attributes.end() && g->second == "org.freedesktop.Secret.Generic")
      s.attributes.erase(g);
    g_hash_table_unref(attrs);
    // Null if no secret could be loaded, as for an item that stays locked; `secret` is then left
    // empty.
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* data = secret_value_get(value, &n);
      // The bytes belong to `value`, so they are copied before it is released, and by length, so
      // that a NUL does not cut them short.
      s.secret.assign(data, n);
      secret_value_unref(value);
    }
    out.push_back(std::move(s));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(t);
  g_object_unref(service);
  return out;
}

bool plant(const Attributes& attributes, const std::string& label, const std::string& secret,
           const std::string& content_type) {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  if (!service) return false;
  GHashTable* t = table(attributes);
  // The explicit length and the free choice of content type let a test plant bytes that are not
  // text.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type.c_str());
  // No replacing: a second item with the same attributes is what some tests need.
  GError* e = nullptr;
  // Success is tracked apart from `e`, because the lookup of the default collection can return
  // null without an error when there is none.
  bool ok = false;
  if (SecretCollection* c = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, nullptr, &e)) {
    if (SecretItem* item = secret_item_create_sync(c, nullptr, t, label.c_str(), value, SECRET_ITEM_CREATE_NONE,
                                                   nullptr, &e)) {
      ok = true;
      g_object_unref(item);
    }
    g_object_unref(c);
  }
  // At most one of the two calls has set it, since the second runs only if the first succeeded.
  if (e) g_error_free(e);
  secret_value_unref(value);
  g_hash_table_unref(t);
  g_object_unref(service);
  return ok;
}

}  // namespace keyring::testing
