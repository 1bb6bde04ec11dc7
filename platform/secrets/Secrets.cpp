/*
 * Passes named secrets to the desktop's secret service or, once a test has installed one, to
 * another store. Both stores answer a missing name with nullopt. The desktop store has no state of
 * its own, so what it kept is found again by the schema and the "setting" attribute alone.
 */
#include "platform/secrets/Secrets.h"

#include <libsecret/secret.h>

#include <atomic>
#include <string>

namespace platform::secrets {
namespace {

// Store, Lookup and Clear must pass this same schema and attribute name, or the last two miss what
// the first kept.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.quenfor.Viewer",
      SECRET_SCHEMA_NONE,
      {{"setting", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Not owned: whoever installs a store keeps it alive until it is replaced.
std::atomic<SecretStore*> gTestStore{nullptr};

}  // namespace

SecretStore& CurrentStore() {
  static DesktopSecretStore desktop;
  SecretStore* test = gTestStore.load();
  return test ? *test : desktop;
}

void SetStoreForTesting(SecretStore* store) {
  gTestStore.store(store);
}

bool DesktopSecretStore::Store(std::string_view name, std::string_view secret) {
  const std::string key(name);
  const std::string value(secret);
  const std::string label = "Quenfor Viewer: " + key;
  GError* error = nullptr;
  const gboolean ok =
      secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                 nullptr, &error, "setting", key.c_str(), nullptr);
  if (error) g_error_free(error);
  return ok && !error;
}

std::optional<std::string> DesktopSecretStore::Lookup(std::string_view name) {
  const std::string key(name);
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(Schema(), nullptr, &error, "setting", key.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!found) return std::nullopt;
  std::string value(found);
  // The string belongs to libsecret and goes back through its own free function, after the copy.
  secret_password_free(found);
  return value;
}

bool DesktopSecretStore::Clear(std::string_view name) {
  const std::string key(name);
  GError* error = nullptr;
  secret_password_clear_sync(Schema(), nullptr, &error, "setting", key.c_str(), nullptr);
  // The call's result is also false when no item matched, so the error alone decides: clearing an
  // absent name gives true.
  const bool ok = error == nullptr;
  if (error) g_error_free(error);
  return ok;
}

bool MemorySecretStore::Store(std::string_view name, std::string_view secret) {
  // Only new values are refused; Lookup and Clear still work on what was kept before.
  if (refuse) return false;
  items_.insert_or_assign(std::string(name), std::string(secret));
  return true;
}

std::optional<std::string> MemorySecretStore::Lookup(std::string_view name) {
  const auto it = items_.find(name);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool MemorySecretStore::Clear(std::string_view name) {
  const auto it = items_.find(name);
  if (it != items_.end()) items_.erase(it);
  return true;
}

}  // namespace platform::secrets
