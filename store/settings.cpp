/*
 * Reads and writes text values by key in a table that both functions create on first use. A
 * missing row reads as nullopt, while a stored value that is not text is an error. Each call opens
 * the database for itself, so no state is shared between calls.
 */
#include "store/settings.h"

#include "store/transcripts_table.h"

namespace kiv {

// The defaults fill both stamps when an insert leaves them out, as save_setting does; an update
// has to set updated_at itself.
Result<void> ensure_settings_table(Db& db) {
  return db.exec(
      "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT, "
      "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)");
}

Result<std::optional<std::string>> get_setting(const std::string& key) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_settings_table(*db); !ready) {
    // A table that is not there holds no value: the read answers so even
    // when the disk is too full to create the table.
    if (auto columns = table_columns(*db, "settings"); columns && columns->empty())
      return std::optional<std::string>();
    return Error{ready.error()};
  }
  auto stmt = db->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(key));
  auto row = stmt->step();
  if (!row) return Error{row.error()};
  if (!*row) return std::optional<std::string>();
  // NULL ends up here too, so a row without a value is an error and not the same as no row.
  if (stmt->column_type(0) != SQLITE_TEXT)
    return column_type_error(*stmt, 0, "value");
  return std::optional<std::string>(std::string(stmt->column_text(0)));
}

Result<void> save_setting(const std::string& key, const std::string& value) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_settings_table(*db); !ready) return ready;
  auto count = db->count("SELECT COUNT(1) FROM settings WHERE key = ?1", key);
  if (!count) return Error{count.error()};
  const bool exists = *count > 0;
  // Both statements number the value ?1 and the key ?2, so the binds below fit either one. The
  // update leaves created_at alone.
  auto write = exists ? db->prepare("UPDATE settings SET value = ?1, updated_at = CURRENT_TIMESTAMP WHERE key = ?2")
                      : db->prepare("INSERT INTO settings (key, value) VALUES (?2, ?1)");
  if (!write) return Error{write.error()};
  write->bind(1, std::string_view(value));
  write->bind(2, std::string_view(key));
  return write->run();
}

}  // namespace kiv
