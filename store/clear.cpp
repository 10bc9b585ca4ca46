#include "store/clear.h"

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
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = path->string() + suffix;
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found || ec) continue;
    if (!fs::remove(file, ec) || ec)
      return err("Failed to delete " + file.string() + ": " + (ec ? os_error_text(ec) : std::string("not removed")));
  }
  if (auto removed = remove_user_secrets(secrets); !removed) return removed;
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
