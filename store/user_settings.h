#pragma once
// UserSettings: the one row of user_settings (userId "local_user") as the
// page sees it, its table, and its commands. The access tokens are secret
// fields: their values live in the secret store, one item per field, and
// the columns of the same names are read only while no item exists.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"
#include "core/result.h"
#include "core/secret_store.h"
#include "store/db.h"

namespace kiv {

struct UserSettings {
  std::optional<std::string> email;
  std::optional<std::string> replicate_token;
  std::optional<std::string> hf_token;
  std::optional<std::string> default_prompt_id;
  bool debug_console = false;
  std::optional<std::string> export_template;
  std::optional<std::string> export_template_word;
  bool export_blank_line_between_paragraphs = false;
  bool split_trm_channels = false;
  bool enable_chunking = false;
  bool prioritize_first_20m = false;
  std::optional<int64_t> segment_seconds;
  std::optional<std::string> default_recipe_id;
  bool enable_summaries_glossary = false;
  bool guess_speaker_names = false;
  std::optional<std::string> regex_recipes_json;
};

// The secret store's field names, also the names of their legacy columns.
inline constexpr std::string_view kReplicateTokenField = "replicateToken";
inline constexpr std::string_view kHfTokenField = "hfToken";
inline constexpr std::string_view kOrbetApiKeyField = "orbetApiKey";

// The record's 16 keys in order, every one present, absent values as null.
nlohmann::ordered_json to_json(const UserSettings& settings);

// Reads the record the page sends: an object by key (other keys ignored) or
// an array of up to 16 values in key order; missing values take null or
// false. Fails with the reader's text ("invalid type: null, expected a
// boolean", "invalid length 17, expected fewer elements in array", ...), or
// with "duplicate field `key`" for the first record key among
// `repeated_keys`, the keys that the record's text gave twice.
Result<UserSettings> read_user_settings(const nlohmann::json& value,
                                        const std::vector<std::string>& repeated_keys = {});
// The same from the record's own JSON text.
Result<UserSettings> read_user_settings_text(std::string_view text);

// Creates user_settings when missing and adds its missing columns in order.
Result<void> ensure_user_settings_table(Db& db);

// The record of the "local_user" row, or nullopt when there is none. A token
// found only in its legacy column is moved into the secret store and the
// column cleared.
Result<std::optional<UserSettings>> get_user_settings(SecretStore& secrets);
// Writes all 16 fields: the tokens to the secret store first (null removes
// the item), then the row with the token columns NULL.
Result<void> update_user_settings(SecretStore& secrets, const UserSettings& settings);

// Removes every secret item of the local user (tokens and sync API key).
Result<void> remove_user_secrets(SecretStore& secrets);

// get_user_settings, update_user_settings and the sync API-key commands.
void bind_user_settings_commands(CommandBinder& binder, SecretStore& secrets);

}  // namespace kiv
