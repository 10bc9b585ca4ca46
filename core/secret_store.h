#pragma once
// The operating system's secret store (the Secret Service on Linux, the
// user's keychain on macOS): one text item per secret field of one user.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiv {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The field's text exactly as stored (an empty text too); nullopt when the
  // field has no item.
  virtual Result<std::optional<std::string>> get(std::string_view field) = 0;
  // Creates the field's item or replaces its text.
  virtual Result<void> set(std::string_view field, std::string_view secret) = 0;
  // Removes the field's item; a field without one is no failure.
  virtual Result<void> remove(std::string_view field) = 0;
  // Removes every item of the user, whatever its field.
  virtual Result<void> remove_all() = 0;
};

struct SystemSecretStoreOptions {
  // Whose items these are; the application has the one local user, tests
  // take a name of their own so that parallel runs keep apart.
  std::string account = "local_user";
  // How long one operation may take before it is cancelled and fails; the
  // store never waits on a password prompt, it refuses to show one.
  std::chrono::milliseconds budget{10000};
};

// The Secret Service through libsecret: items of the schema
// "app.kivaro.Secret" with the attributes service "Kivaro", account and
// field, in the default collection. Failures name the operation, the field
// and the service's reason, never the secret.
std::unique_ptr<SecretStore> make_system_secret_store(SystemSecretStoreOptions options = {});

}  // namespace kiv
