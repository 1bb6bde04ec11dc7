// The desktop secret store: secrets (the FTP password) kept by the session's
// secret service through libsecret, never in the settings or in a file of
// ours. Where no secret service runs, nothing is remembered: Store reports
// false and Lookup finds nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::secrets {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Keeps `secret` under `name` (replacing what was there); false when it
  // could not be kept.
  virtual bool Store(std::string_view name, std::string_view secret) = 0;
  // The secret kept under `name`, if any.
  virtual std::optional<std::string> Lookup(std::string_view name) = 0;
  // Forgets `name`; true when nothing is kept under it afterwards.
  virtual bool Clear(std::string_view name) = 0;
};

// The store secrets go to: the desktop's, unless a test installed another.
SecretStore& CurrentStore();
// Installs `store` in place of the desktop's (null: back to the desktop's).
void SetStoreForTesting(SecretStore* store);

// The desktop's store over libsecret. Secrets are items of the schema
// "org.quenfor.Viewer" with the attribute "setting" = name.
class DesktopSecretStore final : public SecretStore {
 public:
  bool Store(std::string_view name, std::string_view secret) override;
  std::optional<std::string> Lookup(std::string_view name) override;
  bool Clear(std::string_view name) override;
};

// A store in memory (tests; also what a session without a secret service
// could use if it wanted to remember a secret until exit).
class MemorySecretStore final : public SecretStore {
 public:
  bool Store(std::string_view name, std::string_view secret) override;
  std::optional<std::string> Lookup(std::string_view name) override;
  bool Clear(std::string_view name) override;
  // Refuses every Store, as a desktop without a secret service does.
  bool refuse = false;

 private:
  std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace platform::secrets
