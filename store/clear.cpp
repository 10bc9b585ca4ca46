#include "store/clear.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/files.h"
#include "store/audio_chunks.h"
#include "store/transcripts_table.h"
#include "store/user_settings.h"

namespace kiv {

namespace fs = std::filesystem;

Result<void> clear_local_database(SecretStore& secrets, const std::function<Result<void>(Db&)>& ensure_peaks_table) {
  auto path = database_path();
  if (!path) {
    if (path.error() == "Invalid path: current directory") {
      std::error_code ec;
      (void)fs::current_path(ec);
      return err(ec ? os_error_text(ec) : path.error());
    }
    return Error{path.error()};
  }
  // The secret items go first: a secret store that fails leaves the
  // database as it was, instead of an empty database with the old tokens.
  if (auto removed = remove_user_secrets(secrets); !removed) return removed;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path->string() + suffix;
    struct stat status;
    if (::lstat(file.c_str(), &status) != 0) continue;
    // Files only: a folder carrying the database's name is a failure, never removed.
    if (::unlink(file.c_str()) != 0)
      return err("Failed to delete " + file + ": " + os_error_text(std::error_code(errno, std::generic_category())));
  }
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_user_settings_table(*db); !ready) return ready;
  if (auto ready = ensure_transcripts_table(*db); !ready) return ready;
  if (ensure_peaks_table) {
    if (auto ready = ensure_peaks_table(*db); !ready) return ready;
  }
  return ensure_audio_chunks_table(*db);
}

}  // namespace kiv
