#pragma once
// The sync service's API key: one secret-store item for the local user. The
// column orbetApiKey of user_settings is read only to take over a key an
// earlier version left there, and is otherwise kept NULL.

#include <optional>
#include <string>

#include "core/result.h"
#include "core/secret_store.h"

namespace kiv {

// The stored key, or nullopt. A key found only in the column (non-empty) is
// moved into the secret store and the column set NULL. Every native
// operation that sends the key reads it here.
Result<std::optional<std::string>> read_orbet_api_key(SecretStore& secrets);
// Writes the key to the secret store unchanged; when the row exists, sets
// its column NULL and updatedAt to now. Creates no row.
Result<void> store_orbet_api_key(SecretStore& secrets, const std::string& key);
// Removes the item (an absent one is no error); when the row exists, sets
// its column NULL and updatedAt to now.
Result<void> clear_orbet_api_key(SecretStore& secrets);

}  // namespace kiv
