#pragma once
// Runs belong to the page, which writes the record's status as it goes
// ("PROCESSING", each step's identifier, then "COMPLETED" or "ERROR"). A
// process that ends mid-run leaves that status behind with no one to move it
// on; the next start marks such records failed, unless another process of
// the program still uses the database and may be running them.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/db.h"

namespace kiv {

// The text a record gets when its run was cut short.
inline constexpr const char* kRunInterrupted = "Transcription was interrupted when Kivaro closed; run it again";

// The statuses of records that no run is moving, in upper case; a stored
// status counts as one of them upper-cased and without surrounding blanks.
const std::vector<std::string>& settled_statuses();

// One statement: every record whose status is not settled becomes "ERROR"
// with `kRunInterrupted`. The number of records marked; none without the
// table.
Result<int> mark_interrupted_runs(Db& db);

// This process's claim on a database file, for as long as the object lives:
// a lock on the file beside it ("kiv.db-lock"), shared by every running
// process of the program. Taken alone while no one else holds it.
class DatabaseClaim {
 public:
  explicit DatabaseClaim(const std::filesystem::path& database);
  ~DatabaseClaim();
  DatabaseClaim(DatabaseClaim&& other) noexcept;
  DatabaseClaim& operator=(DatabaseClaim&&) = delete;
  DatabaseClaim(const DatabaseClaim&) = delete;
  DatabaseClaim& operator=(const DatabaseClaim&) = delete;

  // Whether no other process held a claim when this one was taken (false
  // when the lock file cannot be opened: then nobody can tell).
  bool sole() const { return sole_; }
  // Lets the processes that start later claim the file too.
  void share();

 private:
  int fd_ = -1;
  bool sole_ = false;
};

// At start-up, before the page can start a run: claims the database and,
// when this is its only process, marks the runs that were cut short, with
// one info line. The caller keeps the claim for the life of the process.
DatabaseClaim settle_interrupted_runs();

}  // namespace kiv
