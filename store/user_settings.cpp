#include "store/user_settings.h"

#include <spdlog/spdlog.h>

#include <limits>
#include <variant>
#include <vector>

#include "core/args.h"
#include "core/jobs.h"
#include "core/json_reader.h"
#include "core/record_reader.h"
#include "core/text.h"
#include "store/orbet_key.h"
#include "store/transcripts_table.h"

namespace kiv {

namespace {

using json = nlohmann::json;

constexpr std::string_view kLocalUser = "local_user";

constexpr const char* kCreateUserSettings =
    "CREATE TABLE IF NOT EXISTS user_settings (id TEXT PRIMARY KEY, userId TEXT UNIQUE, email TEXT, "
    "replicateToken TEXT, hfToken TEXT, defaultPromptId TEXT, debugConsole INTEGER DEFAULT 0, "
    "exportTemplate TEXT, exportTemplateWord TEXT, exportBlankLineBetweenParagraphs INTEGER DEFAULT 0, "
    "splitTrmChannels INTEGER DEFAULT 0, enableChunking INTEGER DEFAULT 1, prioritizeFirst20m INTEGER "
    "DEFAULT 1, segmentSeconds INTEGER, createdAt TEXT, updatedAt TEXT)";

constexpr const char* kSelect =
    "SELECT email, replicateToken, hfToken, defaultPromptId, debugConsole, exportTemplate, "
    "exportTemplateWord, exportBlankLineBetweenParagraphs, splitTrmChannels, enableChunking, "
    "prioritizeFirst20m, segmentSeconds, defaultRecipeId, enableSummariesGlossary, guessSpeakerNames, "
    "regexRecipesJson FROM user_settings WHERE userId = ?1 LIMIT 1";

constexpr const char* kCount = "SELECT COUNT(1) FROM user_settings WHERE userId = ?1";

constexpr const char* kInsert =
    "INSERT INTO user_settings (id, userId, email, replicateToken, hfToken, defaultPromptId, "
    "debugConsole, exportTemplate, exportTemplateWord, exportBlankLineBetweenParagraphs, "
    "splitTrmChannels, enableChunking, prioritizeFirst20m, segmentSeconds, defaultRecipeId, "
    "enableSummariesGlossary, guessSpeakerNames, regexRecipesJson, createdAt, updatedAt) VALUES (?1, "
    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, CURRENT_TIMESTAMP, "
    "CURRENT_TIMESTAMP)";

constexpr const char* kUpdate =
    "UPDATE user_settings SET email = ?1, replicateToken = ?2, hfToken = ?3, defaultPromptId = ?4, "
    "debugConsole = ?5, exportTemplate = ?6, exportTemplateWord = ?7, "
    "exportBlankLineBetweenParagraphs = ?8, splitTrmChannels = ?9, enableChunking = ?10, "
    "prioritizeFirst20m = ?11, segmentSeconds = ?12, defaultRecipeId = ?13, "
    "enableSummariesGlossary = ?14, guessSpeakerNames = ?15, regexRecipesJson = ?16, updatedAt = "
    "CURRENT_TIMESTAMP WHERE userId = ?17";

const std::vector<ColumnAddition>& user_settings_additions() {
  static const std::vector<ColumnAddition> additions = {
      {"debugConsole", "INTEGER DEFAULT 0"},
      {"exportTemplate", "TEXT"},
      {"exportTemplateWord", "TEXT"},
      {"exportBlankLineBetweenParagraphs", "INTEGER DEFAULT 0"},
      {"splitTrmChannels", "INTEGER DEFAULT 0"},
      {"enableChunking", "INTEGER DEFAULT 1"},
      {"prioritizeFirst20m", "INTEGER DEFAULT 1"},
      {"segmentSeconds", "INTEGER"},
      {"createdAt", "TEXT"},
      {"updatedAt", "TEXT"},
      {"orbetApiKey", "TEXT"},
      {"orbetBaseUrl", "TEXT"},
      {"defaultRecipeId", "TEXT"},
      {"enableSummariesGlossary", "INTEGER DEFAULT 0"},
      {"guessSpeakerNames", "INTEGER DEFAULT 0"},
      {"regexRecipesJson", "TEXT"},
  };
  return additions;
}

using OptText = std::optional<std::string> UserSettings::*;
using Flag = bool UserSettings::*;
using OptInt = std::optional<int64_t> UserSettings::*;

// How a column reads into its key when the stored value is not the usual one.
enum class ColumnRule {
  Text,                // text; NULL gives null; any other value fails the read
  Secret,              // the secret store's item, else the column as Text
  TextOrNull,          // text; anything else gives null
  Integer,             // INTEGER, true when non-zero; anything else fails the read
  IntegerOrFalse,      // INTEGER, true when non-zero; anything else gives false
  IntegerOrTrue,       // INTEGER, true when non-zero; anything else gives true
  IntegerOrSegment,    // NULL gives null, an integer itself, anything else 600
};

struct Field {
  const char* key;  // also the column's name
  ColumnRule rule;
  std::variant<OptText, Flag, OptInt> member;
};

// The record's layout in key order; kSelect, kInsert and kUpdate list the
// columns in this order.
const std::vector<Field>& fields() {
  using R = ColumnRule;
  using S = UserSettings;
  static const std::vector<Field> layout = {
      {"email", R::Text, &S::email},
      {"replicateToken", R::Secret, &S::replicate_token},
      {"hfToken", R::Secret, &S::hf_token},
      {"defaultPromptId", R::Text, &S::default_prompt_id},
      {"debugConsole", R::Integer, &S::debug_console},
      {"exportTemplate", R::TextOrNull, &S::export_template},
      {"exportTemplateWord", R::TextOrNull, &S::export_template_word},
      {"exportBlankLineBetweenParagraphs", R::IntegerOrFalse, &S::export_blank_line_between_paragraphs},
      {"splitTrmChannels", R::IntegerOrFalse, &S::split_trm_channels},
      {"enableChunking", R::IntegerOrTrue, &S::enable_chunking},
      {"prioritizeFirst20m", R::IntegerOrTrue, &S::prioritize_first_20m},
      {"segmentSeconds", R::IntegerOrSegment, &S::segment_seconds},
      {"defaultRecipeId", R::TextOrNull, &S::default_recipe_id},
      {"enableSummariesGlossary", R::IntegerOrFalse, &S::enable_summaries_glossary},
      {"guessSpeakerNames", R::IntegerOrFalse, &S::guess_speaker_names},
      {"regexRecipesJson", R::TextOrNull, &S::regex_recipes_json},
  };
  return layout;
}

// --- the page's record ---

Result<void> read_value(UserSettings& settings, const Field& field, const json& value) {
  if (auto* text = std::get_if<OptText>(&field.member)) {
    if (value.is_null()) settings.**text = std::nullopt;
    else if (value.is_string()) settings.**text = value.get<std::string>();
    else return type_mismatch(value, "a string");
  } else if (auto* flag = std::get_if<Flag>(&field.member)) {
    if (!value.is_boolean()) return type_mismatch(value, "a boolean");
    settings.**flag = value.get<bool>();
  } else {
    auto number = std::get<OptInt>(field.member);
    if (value.is_null()) {
      settings.*number = std::nullopt;
    } else if (value.is_number_unsigned()) {
      if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return err("invalid value: " + describe_json_value(value) + ", expected i64");
      settings.*number = value.get<int64_t>();
    } else if (value.is_number_integer()) {
      settings.*number = value.get<int64_t>();
    } else {
      return type_mismatch(value, "i64");
    }
  }
  return {};
}

// --- the row ---

Error wrong_type(const Statement& row, int i) { return column_type_error(row, i, fields()[i].key); }

// Text or NULL; any other value fails.
Result<std::optional<std::string>> text_column(const Statement& row, int i) {
  const int type = row.column_type(i);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return wrong_type(row, i);
  std::string_view text = row.column_text(i);
  if (!is_valid_utf8(text))
    return err("Conversion error from type Text at index: " + std::to_string(i) +
               ", name: " + fields()[i].key + ": invalid UTF-8");
  return std::optional<std::string>(std::string(text));
}

// A secret column that must not stay filled: its text still to be moved
// into the secret store, or nothing when the store already holds the field.
struct LegacySecret {
  std::string_view field;
  std::optional<std::string> text;
};

Result<void> read_column(const Statement& row, int i, SecretStore& secrets, UserSettings& settings,
                         std::vector<LegacySecret>& legacy) {
  const Field& field = fields()[i];
  const int type = row.column_type(i);
  switch (field.rule) {
    case ColumnRule::Text: {
      auto text = text_column(row, i);
      if (!text) return Error{text.error()};
      settings.*std::get<OptText>(field.member) = std::move(*text);
      return {};
    }
    case ColumnRule::Secret: {
      auto item = secrets.get(field.key);
      if (!item) return Error{item.error()};
      auto& value = settings.*std::get<OptText>(field.member);
      if (*item) {
        value = std::move(*item);
        if (type != SQLITE_NULL) legacy.push_back({field.key, std::nullopt});
        return {};
      }
      auto text = text_column(row, i);
      if (!text) return Error{text.error()};
      value = std::move(*text);
      if (value) legacy.push_back({field.key, value});
      return {};
    }
    case ColumnRule::TextOrNull: {
      std::optional<std::string> text;
      if (type == SQLITE_TEXT && is_valid_utf8(row.column_text(i))) text.emplace(row.column_text(i));
      settings.*std::get<OptText>(field.member) = std::move(text);
      return {};
    }
    case ColumnRule::Integer:
      if (type != SQLITE_INTEGER) return wrong_type(row, i);
      settings.*std::get<Flag>(field.member) = row.column_int(i) != 0;
      return {};
    case ColumnRule::IntegerOrFalse:
    case ColumnRule::IntegerOrTrue:
      settings.*std::get<Flag>(field.member) = type == SQLITE_INTEGER
                                                   ? row.column_int(i) != 0
                                                   : field.rule == ColumnRule::IntegerOrTrue;
      return {};
    case ColumnRule::IntegerOrSegment: {
      auto& value = settings.*std::get<OptInt>(field.member);
      if (type == SQLITE_NULL) value = std::nullopt;
      else if (type == SQLITE_INTEGER) value = row.column_int(i);
      else value = 600;
      return {};
    }
  }
  return {};
}

// Moves the tokens found only in their columns into the secret store, then
// empties every secret column that is still filled. An item is written
// before its column is cleared, so a failure never loses a token. Once the
// store holds the tokens the read has all it needs: a column that cannot be
// cleared now (the disk is full, say) stays for a later read to clear, and
// the read still answers.
Result<void> take_over_legacy_secrets(Db& db, SecretStore& secrets,
                                      const std::vector<LegacySecret>& legacy) {
  for (const auto& secret : legacy) {
    if (!secret.text) continue;
    if (auto stored = secrets.set(secret.field, *secret.text); !stored) return stored;
  }
  for (const auto& secret : legacy) {
    // The column name is one of the fixed secret fields, never outside input.
    auto clear = db.prepare("UPDATE user_settings SET " + std::string(secret.field) +
                            " = NULL WHERE userId = ?1");
    if (!clear) return Error{clear.error()};
    clear->bind(1, kLocalUser);
    if (auto done = clear->run(); !done)
      spdlog::warn("[kiv:store] could not clear the {} column yet: {}", secret.field, done.error());
  }
  return {};
}

// Binds the 16 fields from parameter `first` on; the token columns always NULL.
void bind_fields(Statement& stmt, int first, const UserSettings& settings) {
  for (size_t k = 0; k < fields().size(); ++k) {
    const Field& field = fields()[k];
    const int index = first + static_cast<int>(k);
    if (field.rule == ColumnRule::Secret) {
      stmt.bind_null(index);
    } else if (auto* text = std::get_if<OptText>(&field.member)) {
      stmt.bind(index, settings.**text);
    } else if (auto* flag = std::get_if<Flag>(&field.member)) {
      stmt.bind(index, static_cast<int64_t>(settings.**flag ? 1 : 0));
    } else if (const auto& number = settings.*std::get<OptInt>(field.member)) {
      stmt.bind(index, *number);
    } else {
      stmt.bind_null(index);
    }
  }
}

// The secret-field write rule: a text becomes the item, null removes it.
// A token that is already the item is left alone, and a null token is no
// reason to fail when the store cannot be reached (there is no item it could
// remove), so the other settings still save on a desktop without a keyring.
Result<void> write_secret(SecretStore& secrets, std::string_view field,
                          const std::optional<std::string>& value) {
  auto current = secrets.get(field);
  if (!current) return value ? Result<void>(Error{current.error()}) : Result<void>();
  if (*current == value) return {};
  return value ? secrets.set(field, *value) : secrets.remove(field);
}

Result<int64_t> count_rows(Db& db) { return db.count(kCount, kLocalUser); }

}  // namespace

nlohmann::ordered_json to_json(const UserSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& field : fields()) {
    if (auto* text = std::get_if<OptText>(&field.member)) {
      const auto& value = settings.**text;
      out.emplace(field.key, value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json());
    } else if (auto* flag = std::get_if<Flag>(&field.member)) {
      out.emplace(field.key, settings.**flag);
    } else {
      const auto& value = settings.*std::get<OptInt>(field.member);
      out.emplace(field.key, value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json());
    }
  }
  return out;
}

Result<UserSettings> read_user_settings(const json& value, const std::vector<std::string>& repeated_keys) {
  // Every field may be left out, of a keyed record and of an array alike.
  static const std::vector<RecordField> record = [] {
    std::vector<RecordField> out;
    for (const auto& field : fields()) out.push_back({field.key, false});
    return out;
  }();
  auto values = RecordFields::read(value, "UserSettings", record, repeated_keys, 0);
  if (!values) return Error{values.error()};
  UserSettings settings;
  for (size_t i = 0; i < fields().size(); ++i)
    if (const json* v = values->value(i))
      if (auto read = read_value(settings, fields()[i], *v); !read) return Error{read.error()};
  return settings;
}

Result<UserSettings> read_user_settings_text(std::string_view text) {
  auto read = read_json(text);
  if (!read) return Error{read.error()};
  std::vector<std::string> repeated;
  for (const auto& path : read->repeated_keys)
    if (path.size() == 1) repeated.push_back(path.front());
  return read_user_settings(read->value, repeated);
}

Result<void> ensure_user_settings_table(Db& db) {
  return ensure_table(db, kCreateUserSettings, "user_settings", user_settings_additions());
}

Result<std::optional<UserSettings>> get_user_settings(SecretStore& secrets) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_user_settings_table(*db); !ready) {
    // A table that is not there holds no row: the read answers so even when
    // the disk is too full to create the table.
    if (auto columns = table_columns(*db, "user_settings"); columns && columns->empty())
      return std::optional<UserSettings>();
    return Error{ready.error()};
  }
  UserSettings settings;
  std::vector<LegacySecret> legacy;
  {
    auto stmt = db->prepare(kSelect);
    if (!stmt) return Error{stmt.error()};
    stmt->bind(1, kLocalUser);
    auto row = stmt->step();
    if (!row) return Error{row.error()};
    if (!*row) return std::optional<UserSettings>();
    for (int i = 0; i < static_cast<int>(fields().size()); ++i)
      if (auto read = read_column(*stmt, i, secrets, settings, legacy); !read) return Error{read.error()};
  }
  if (auto taken = take_over_legacy_secrets(*db, secrets, legacy); !taken) return Error{taken.error()};
  return std::optional<UserSettings>(std::move(settings));
}

Result<void> update_user_settings(SecretStore& secrets, const UserSettings& settings) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_user_settings_table(*db); !ready) return ready;
  // The tokens go to the secret store before the row changes: when the store
  // fails, the row, a token still in its legacy column included, stays as it was.
  if (auto w = write_secret(secrets, kReplicateTokenField, settings.replicate_token); !w) return w;
  if (auto w = write_secret(secrets, kHfTokenField, settings.hf_token); !w) return w;

  auto count = count_rows(*db);
  if (!count) return Error{count.error()};
  if (*count == 0) {
    auto insert = db->prepare(kInsert);
    if (!insert) return Error{insert.error()};
    insert->bind(1, std::string_view(random_uuid_v4()));
    insert->bind(2, kLocalUser);
    bind_fields(*insert, 3, settings);
    return insert->run();
  }
  auto update = db->prepare(kUpdate);
  if (!update) return Error{update.error()};
  bind_fields(*update, 1, settings);
  update->bind(17, kLocalUser);
  return update->run();
}

Result<void> remove_user_secrets(SecretStore& secrets) { return secrets.remove_all(); }

void bind_user_settings_commands(CommandBinder& binder, SecretStore& secrets) {
  binder.set_record_reader("update_user_settings", "settings", [](const RecordArg& record) -> Result<void> {
    auto settings = read_user_settings(record.value, record.repeated_keys);
    if (!settings) return Error{settings.error()};
    return {};
  });
  binder.bind("get_user_settings", [&secrets](const Args&) -> CommandResult {
    auto settings = get_user_settings(secrets);
    if (!settings) return Error{settings.error()};
    return *settings ? to_json(**settings) : Value(nullptr);
  });
  binder.bind("update_user_settings", [&secrets](const Args& args) -> CommandResult {
    auto settings = read_user_settings(args.record("settings"));
    if (!settings) return Error{settings.error()};
    if (auto done = update_user_settings(secrets, *settings); !done) return Error{done.error()};
    return Value(nullptr);
  });

  binder.bind("orbet_store_api_key", [&secrets](const Args& args) -> CommandResult {
    if (auto done = store_orbet_api_key(secrets, args.str("key")); !done) return Error{done.error()};
    return Value(nullptr);
  });
  binder.bind("orbet_get_api_key", [&secrets](const Args&) -> CommandResult {
    auto key = read_orbet_api_key(secrets);
    if (!key) return Error{key.error()};
    return *key ? Value(**key) : Value(nullptr);
  });
  binder.bind("orbet_clear_api_key", [&secrets](const Args&) -> CommandResult {
    if (auto done = clear_orbet_api_key(secrets); !done) return Error{done.error()};
    return Value(nullptr);
  });
}

}  // namespace kiv
