/*
 * Wraps SQLite connections and prepared statements in move-only owners, and decides which database
 * file the program opens. open_db asks database_path for the location, which looks for a project
 * root first and falls back to the data folder, then hands the path to Db::open. A Db prepares
 * Statements; each is bound, stepped until it yields false, and reset before it is used again.
 * Failures travel up as Result errors, mostly carrying SQLite's own text.
 */
#include "store/db.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "core/folders.h"
#include "core/files.h"

namespace kiv {

namespace fs = std::filesystem;

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-move would finalize the statement it is about to keep. Finalizing
  // null does nothing, so an empty target needs no case of its own.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller may drop it at once.
// A view whose data pointer is null binds NULL, not empty text.
void Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Statement::bind_borrowed(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}
void Statement::bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
// An engaged but empty string is stored as empty text; only nullopt becomes NULL. The explicit
// string_view picks the text overload, since a plain std::string would convert equally well to
// either.
void Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) bind(index, std::string_view(*text)); else bind_null(index);
}
void Statement::bind(int index, const std::optional<double>& value) {
  if (value) bind(index, *value); else bind_null(index);
}
void Statement::bind_null(int index) { sqlite3_bind_null(stmt_, index); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message belongs to the connection and the next call on it may replace it, so it is read
  // right away.
  return err(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return Error{row.error()};
    if (!*row) return {};
  }
}

// The view points into SQLite's memory and lasts only until the next step, reset or finalize; copy
// it to keep it. NULL and empty text both come back empty, and column_type tells them apart. The
// text is fetched before its length so that the length counts UTF-8 bytes.
std::string_view Statement::column_text(int i) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return text ? std::string_view(text, sqlite3_column_bytes(stmt_, i)) : std::string_view();
}

std::string Statement::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name ? name : "";
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // With close_v2 a connection that still has statements stays alive until the last of them is
    // finalized, so a Statement may be destroyed after its Db.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Db::~Db() { sqlite3_close_v2(db_); }

namespace {

Result<sqlite3*> open_handle(const fs::path& file, int flags) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. Its message must be copied
    // before the handle is closed, and the close is needed to free it.
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    return err(message + ": " + file.string());
  }
  sqlite3_busy_timeout(handle, 5000);
  return handle;
}

}  // namespace

Result<Db> Db::open_read_only(const fs::path& file) {
  auto handle = open_handle(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!handle) return Error{handle.error()};
  return Db(*handle);
}

Result<Db> Db::open(const fs::path& file) {
  auto handle = open_handle(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!handle) return Error{handle.error()};
  Db db(*handle);
  if (auto pragma = db.exec("PRAGMA foreign_keys = OFF"); !pragma) return Error{pragma.error()};
  return db;
}

Result<void> Db::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied first because sqlite3_free releases the buffer it comes from.
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return err(text);
  }
  return {};
}

Result<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The null tail pointer means that only the first statement of the text is compiled and whatever
  // follows it is ignored; exec is the way to run several.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return err(sqlite3_errmsg(db_));
  return Statement(stmt);
}

Result<int64_t> Db::count(std::string_view sql, std::string_view key) {
  auto stmt = prepare(sql);
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return Error{row.error()};
  // No row counts as 0. The value is read before the reset, which discards the row.
  const int64_t n = *row ? stmt->column_int(0) : 0;
  stmt->reset();
  return n;
}

std::string Db::error_text() const { return sqlite3_errmsg(db_); }

const char* sqlite_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

Error column_type_error(const Statement& row, int i) { return column_type_error(row, i, row.column_name(i)); }

Error column_type_error(const Statement& row, int i, std::string_view name) {
  return err("Invalid column type " + std::string(sqlite_type_name(row.column_type(i))) +
             " at index: " + std::to_string(i) + ", name: " + std::string(name));
}

Result<std::optional<fs::path>> find_project_root() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return err(os_error_text(ec));
  // Started in /p/web/src with both markers in /p, the loop tests /p/web/src, /p/web and then /p,
  // and returns /p. An error while testing a marker counts as the marker being absent.
  while (true) {
    // Follows links; any kind of entry counts, a dangling link does not.
    if (fs::exists(dir / "package.json", ec) && fs::exists(dir / "pnpm-workspace.yaml", ec))
      return std::optional<fs::path>(dir);
    // The root folder is its own parent, so without the second test the loop would never end
    // there. The root itself has been checked by then.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::optional<fs::path>();
    dir = dir.parent_path();
  }
}

Result<fs::path> database_path() {
  auto root = find_project_root();
  if (!root) {
    spdlog::error("Failed to get current directory: {}", root.error());
    return err("Invalid path: current directory");
  }
  // The "prisma" folder is not created here; when it is missing, opening the database fails.
  if (*root) return **root / "prisma" / "kiv.db";
  // An installed application has no project folder around it: its database
  // lives with the rest of its data.
  auto found = kiv_app_data_dir();
  if (!found) return Error{found.error()};
  const fs::path data = *found;
  std::error_code ec;
  // A folder that already exists is not an error, so this can run at every start.
  fs::create_directories(data, ec);
  if (ec)
    return err("Failed to create app data dir: " + os_error_text(ec));
  return data / "kiv.db";
}

Result<Db> open_db() {
  auto path = database_path();
  if (!path) return Error{path.error()};
  std::ostringstream quoted;
  quoted << std::quoted(path->string());
  spdlog::info("Opening database at: {}", quoted.str());
  return Db::open(*path);
}

}  // namespace kiv
