#include "store/orbet_key.h"

#include <spdlog/spdlog.h>

#include "store/db.h"
#include "store/transcripts_table.h"
#include "store/user_settings.h"

namespace kiv {

namespace {

constexpr std::string_view kLocalUser = "local_user";

// Empties the column and, for a change the user made, stamps updatedAt;
// without a row nothing changes.
Result<void> clear_key_column(Db& db, bool touch) {
  auto clear = db.prepare(touch ? "UPDATE user_settings SET orbetApiKey = NULL, updatedAt = "
                                  "CURRENT_TIMESTAMP WHERE userId = ?1"
                                : "UPDATE user_settings SET orbetApiKey = NULL WHERE userId = ?1");
  if (!clear) return Error{clear.error()};
  clear->bind(1, kLocalUser);
  return clear->run();
}

Result<Db> open_user_settings() {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_user_settings_table(*db); !ready) return Error{ready.error()};
  return db;
}

}  // namespace

Result<std::optional<std::string>> read_orbet_api_key(SecretStore& secrets) {
  auto item = secrets.get(kOrbetApiKeyField);
  if (!item) return Error{item.error()};
  if (*item) return item;

  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_user_settings_table(*db); !ready) {
    // A table that is not there holds no key: the read answers so even when
    // the disk is too full to create the table.
    if (auto columns = table_columns(*db, "user_settings"); columns && columns->empty())
      return std::optional<std::string>();
    return Error{ready.error()};
  }
  std::optional<std::string> legacy;
  {
    auto select = db->prepare("SELECT orbetApiKey FROM user_settings WHERE userId = ?1 LIMIT 1");
    if (!select) return Error{select.error()};
    select->bind(1, kLocalUser);
    auto row = select->step();
    if (!row) return Error{row.error()};
    if (*row && select->column_type(0) == SQLITE_TEXT && !select->column_text(0).empty())
      legacy.emplace(select->column_text(0));
  }
  if (!legacy) return std::optional<std::string>();
  // The item first, then the column: a failure leaves the key where it was.
  // Once the item holds the key the read has it; a column that cannot be
  // cleared now (the disk is full, say) is cleared by a later store or clear.
  if (auto stored = secrets.set(kOrbetApiKeyField, *legacy); !stored) return Error{stored.error()};
  if (auto cleared = clear_key_column(*db, false); !cleared)
    spdlog::warn("[kiv:store] could not clear the {} column yet: {}", kOrbetApiKeyField, cleared.error());
  return legacy;
}

Result<void> store_orbet_api_key(SecretStore& secrets, const std::string& key) {
  auto db = open_user_settings();
  if (!db) return Error{db.error()};
  if (auto stored = secrets.set(kOrbetApiKeyField, key); !stored) return stored;
  return clear_key_column(*db, true);
}

Result<void> clear_orbet_api_key(SecretStore& secrets) {
  auto db = open_user_settings();
  if (!db) return Error{db.error()};
  if (auto removed = secrets.remove(kOrbetApiKeyField); !removed) return removed;
  return clear_key_column(*db, true);
}

}  // namespace kiv
