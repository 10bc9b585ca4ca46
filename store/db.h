#pragma once
// The database file and a thin RAII layer over the SQLite C API. Every value
// reaches SQL as a bound parameter; statements are fixed texts of the stores.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiv {

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  void bind(int index, std::string_view text);
  // The same without SQLite's own copy, for a long text that stays as it is
  // until the statement is reset or finished.
  void bind_borrowed(int index, std::string_view text);
  void bind(int index, int64_t value);
  void bind(int index, double value);
  void bind(int index, const std::optional<std::string>& text);
  void bind(int index, const std::optional<double>& value);
  void bind_null(int index);

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Result<void> run();
  // Ready to run again with new bindings.
  void reset() { sqlite3_reset(stmt_); sqlite3_clear_bindings(stmt_); }

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  std::string_view column_text(int i) const;
  int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double column_double(int i) const { return sqlite3_column_double(stmt_, i); }
  std::string column_name(int i) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Db {
 public:
  Db() = default;
  Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Opens read-write, creating the file, URI names allowed, without SQLite's
  // own mutex (a connection stays on the thread that opened it), waiting up
  // to 5000 ms for another connection's lock; foreign keys off.
  static Result<Db> open(const std::filesystem::path& file);
  // The same, read-only and never creating the file: a connection kept open
  // only to watch an existing file for commits. Closing it, even after the
  // file was replaced, never checkpoints or removes companion files.
  static Result<Db> open_read_only(const std::filesystem::path& file);

  // Runs one or more statements without parameters.
  Result<void> exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  std::string error_text() const;

  // The integer of a one-row query with one text parameter (a COUNT), with
  // the statement finished before it returns: a statement left stepping
  // keeps a read lock, and a write after it on this connection would then
  // fail at once with "database is locked" instead of waiting its turn.
  Result<int64_t> count(std::string_view sql, std::string_view key);

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// "Integer", "Real", "Text", "Blob" or "Null", as conversion errors name them.
const char* sqlite_type_name(int type);

// "Invalid column type Text at index: 2, name: channelIndex": a column of
// the current row whose value has the wrong type for its field.
Error column_type_error(const Statement& row, int i);
// The same naming the field as the record knows it.
Error column_type_error(const Statement& row, int i, std::string_view name);

// The nearest folder from the working directory upward that holds both
// "package.json" and "pnpm-workspace.yaml"; nullopt when none does; an error
// when the working directory cannot be read.
Result<std::optional<std::filesystem::path>> find_project_root();

// Where kiv.db lives: "prisma/kiv.db" under the project root when there is
// one, otherwise in the application data folder (created as needed).
Result<std::filesystem::path> database_path();

// A new connection to the database file, or the failure as text.
Result<Db> open_db();

}  // namespace kiv
