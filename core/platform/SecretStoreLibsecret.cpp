#include "platform/SecretStoreLibsecret.h"

#include <libsecret/secret.h>

#include <memory>
#include <set>

namespace tessaly {
namespace {

// Items are matched on the two attributes alone, not on a schema name, so an
// item stored by another client (secret-tool, a password manager) with the
// same service and account is the same item.
SecretSchema makeItemSchema() {
  SecretSchema schema{};  // every other field zero, as libsecret requires
  schema.name = "org.freedesktop.Secret.Generic";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

const SecretSchema* itemSchema() {
  static const SecretSchema schema = makeItemSchema();
  return &schema;
}

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

struct ServiceDeleter {
  void operator()(SecretService* s) const { g_object_unref(s); }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceDeleter>;

struct AttributesDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, AttributesDeleter>;

struct ItemListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

// The status a libsecret or D-Bus failure stands for.
int32_t statusOf(const GError* error) {
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) return SecretStore::interactionNotAllowed;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return SecretStore::itemNotFound;
    return SecretStore::internalError;
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return SecretStore::notAvailable;
      default: return SecretStore::internalError;
    }
  }
  // A dismissed prompt: the keyring stays locked, or no keyring was made.
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return SecretStore::userCanceled;
  // No session bus at all (GLib reports that as an I/O error).
  if (error->domain == G_IO_ERROR) return SecretStore::notAvailable;
  return SecretStore::internalError;
}

}  // namespace

SecretStore::ReadResult SecretStoreLibsecret::read(const std::string& service, const std::string& account) {
  // A search, not a plain lookup: a lookup answers "no value" both when
  // there is no item and when the item sits in a locked collection whose
  // unlock prompt was dismissed, and a caller that took that for "no key"
  // would make a new one. Here a locked item is its own answer.
  GError* raw = nullptr;
  ServicePtr secrets(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  if (raw != nullptr) {
    ErrorPtr error(raw);
    return {statusOf(error.get()), std::nullopt};
  }
  AttributesPtr attributes(
      secret_attributes_build(itemSchema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  GList* found = secret_service_search_sync(
      secrets.get(), itemSchema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  ErrorPtr error(raw);
  ItemListPtr items(found);
  if (error) return {statusOf(error.get()), std::nullopt};
  bool locked = false;
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      locked = true;  // an item whose secret could not be loaded is no answer either
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const auto* first = reinterpret_cast<const uint8_t*>(bytes);
    return {success, std::vector<uint8_t>(first, first + length)};
  }
  if (locked) return {interactionNotAllowed, std::nullopt};
  return {itemNotFound, std::nullopt};
}

int32_t SecretStoreLibsecret::write(const std::string& service, const std::string& account, std::string_view value) {
  // The label is what a keyring browser lists; it holds no secret.
  const std::string label = service + " " + account;
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream"));
  GError* raw = nullptr;
  // An item that is there already is written where it lies: the default
  // keyring may be another one since it was stored, and a new item there
  // would leave the old value to be read back in place of this one.
  ServicePtr secrets(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  if (raw != nullptr) {
    ErrorPtr error(raw);
    return statusOf(error.get());
  }
  AttributesPtr attributes(
      secret_attributes_build(itemSchema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  GList* found = secret_service_search_sync(secrets.get(), itemSchema(), attributes.get(),
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                            nullptr, &raw);
  ItemListPtr items(found);
  if (raw != nullptr) {
    ErrorPtr error(raw);
    return statusOf(error.get());
  }
  // One item left locked would still be read as before: nothing is written.
  for (GList* at = items.get(); at != nullptr; at = at->next)
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) return interactionNotAllowed;
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    secret_item_set_secret_sync(static_cast<SecretItem*>(at->data), secret.get(), nullptr, &raw);
    if (raw != nullptr) {
      ErrorPtr error(raw);
      return statusOf(error.get());
    }
  }
  if (items) return success;
  // Storing with the same attributes replaces the item's value in place.
  const gboolean stored =
      secret_password_store_binary_sync(itemSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr,
                                        &raw, "service", service.c_str(), "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return statusOf(error.get());
  return stored ? success : internalError;
}

int32_t SecretStoreLibsecret::remove(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  const gboolean removed = secret_password_clear_sync(itemSchema(), nullptr, &raw, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return statusOf(error.get());
  return removed ? success : itemNotFound;
}

SecretStore::ListResult SecretStoreLibsecret::accounts(const std::string& service) {
  GError* raw = nullptr;
  ServicePtr secrets(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  if (raw != nullptr) {
    ErrorPtr error(raw);
    return {statusOf(error.get()), {}};
  }
  // Attributes are not secret: items of a locked collection are listed as
  // well, without an unlock prompt.
  AttributesPtr attributes(secret_attributes_build(itemSchema(), "service", service.c_str(), nullptr));
  GList* found = secret_service_search_sync(secrets.get(), itemSchema(), attributes.get(), SECRET_SEARCH_ALL, nullptr,
                                            &raw);
  ErrorPtr error(raw);
  ItemListPtr items(found);
  if (error) return {statusOf(error.get()), {}};
  std::set<std::string> accounts;
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    AttributesPtr itemAttributes(secret_item_get_attributes(static_cast<SecretItem*>(at->data)));
    if (!itemAttributes) continue;
    const auto* account = static_cast<const gchar*>(g_hash_table_lookup(itemAttributes.get(), "account"));
    if (account != nullptr) accounts.insert(account);
  }
  return {success, std::vector<std::string>(accounts.begin(), accounts.end())};
}

}  // namespace tessaly
