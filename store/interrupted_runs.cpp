#include "store/interrupted_runs.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/files.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// JavaScript's trim, which the page's status test uses, drops these too.
constexpr const char* kBlanks = "char(32, 9, 10, 11, 12, 13)";

int lock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

const std::vector<std::string>& settled_statuses() {
  static const std::vector<std::string> statuses = {
      // Where the page's runs end.
      "COMPLETED", "ERROR",
      // An imported recording before any run, and a row made without a
      // status (the table's default).
      "AUDIO_ONLY", "PENDING",
      // The shared vocabulary of records that come from elsewhere (packages,
      // the service); none of them names a run of this program.
      "FAILED", "CANCELLED", "HUMAN_EDITING", "EDIT_COMPLETED",
      // A package may carry an empty status; no run writes one.
      "",
  };
  return statuses;
}

Result<int> mark_interrupted_runs(Db& db) {
  auto table = db.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", "simple_transcripts");
  if (!table) return Error{table.error()};
  if (*table == 0) return 0;

  const auto& settled = settled_statuses();
  std::string placeholders;
  for (size_t i = 0; i < settled.size(); ++i)
    placeholders += (i ? ", ?" : "?") + std::to_string(i + 2);
  auto stmt = db.prepare(
      "UPDATE simple_transcripts SET status = 'ERROR', error_message = ?1, completed_at = "
      "COALESCE(completed_at, CURRENT_TIMESTAMP) WHERE UPPER(TRIM(status, " + std::string(kBlanks) +
      ")) NOT IN (" + placeholders + ") RETURNING id");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(kRunInterrupted));
  for (size_t i = 0; i < settled.size(); ++i) stmt->bind(static_cast<int>(i) + 2, std::string_view(settled[i]));
  int marked = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) return Error{row.error()};
    if (!*row) return marked;
    ++marked;
  }
}

DatabaseClaim::DatabaseClaim(const fs::path& database) {
  if (database.empty()) return;
  const std::string file = database.string() + "-lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    spdlog::warn("[kiv:store] could not open {}: {}", file, os_error_text(errno));
    return;
  }
  if (lock(fd_, LOCK_EX | LOCK_NB) == 0) {
    sole_ = true;
    return;
  }
  // Another process holds it, shared, or alone for a moment while it starts.
  if (lock(fd_, LOCK_SH) != 0) spdlog::warn("[kiv:store] could not lock {}: {}", file, os_error_text(errno));
}

DatabaseClaim::DatabaseClaim(DatabaseClaim&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sole_(std::exchange(other.sole_, false)) {}

DatabaseClaim::~DatabaseClaim() {
  if (fd_ >= 0) ::close(fd_);
}

void DatabaseClaim::share() {
  if (fd_ < 0 || !sole_) return;
  // Between the two locks a process starting now may find the file free;
  // this process has no run yet for it to mark.
  if (lock(fd_, LOCK_SH) != 0) spdlog::warn("[kiv:store] could not share the database lock: {}", os_error_text(errno));
}

DatabaseClaim settle_interrupted_runs() {
  auto path = database_path();
  if (!path) {
    spdlog::warn("[kiv:store] interrupted runs left as they are: {}", path.error());
    return DatabaseClaim(fs::path());
  }
  DatabaseClaim claim(*path);
  if (!claim.sole()) {
    spdlog::info("[kiv:store] another Kivaro uses {}; its runs are left alone", path->string());
    return claim;
  }
  // A first start has no database to look into, and makes none.
  Result<int> marked = 0;
  std::error_code ec;
  if (fs::exists(*path, ec)) {
    auto db = open_db();
    marked = db ? mark_interrupted_runs(*db) : Result<int>(Error{db.error()});
  }
  if (marked)
    spdlog::info("[kiv:store] marked {} interrupted run(s) failed", *marked);
  else
    spdlog::warn("[kiv:store] could not mark interrupted runs: {}", marked.error());
  claim.share();
  return claim;
}

}  // namespace kiv
