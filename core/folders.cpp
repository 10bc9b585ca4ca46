/*
 * Works out where application data lives from the environment and makes the folder tree of one
 * transcript. Each call reads the environment afresh, so nothing is cached or shared between
 * calls. get_transcript_dir needs the data folder's path and an accepted id before it touches the
 * disk, then makes the transcript folder and its sub-folders in order, stopping at the first
 * failure and leaving what it has made.
 */
#include "core/folders.h"

#include <cstdlib>

#include "core/files.h"
#include "core/text.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Text that is not UTF-8 counts as unset.
const char* env_text(const char* name) {
  const char* value = std::getenv(name);
  return value && is_valid_utf8(value) ? value : nullptr;
}

}  // namespace

Result<fs::path> kiv_app_data_dir() {
#ifndef __APPLE__
  const char* xdg = env_text("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
  if (xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Kivaro";
#endif
  const char* home = env_text("HOME");
  if (!home) return err("No HOME env");
#ifdef __APPLE__
  return fs::path(home) / "Library" / "Application Support" / "Kivaro";
#else
  return fs::path(home) / ".local" / "share" / "Kivaro";
#endif
}

Result<fs::path> app_log_dir() {
  auto dir = kiv_app_data_dir();
  if (!dir) return dir;
  return *dir / "logs";
}

Result<void> check_transcript_id(std::string_view id) {
  // Joining an absolute path would replace the base folder, and ".." would leave it. The length 3
  // is given because the NUL would otherwise end the set after "/" and "\".
  const bool plain_name = !id.empty() && id != "." && id != ".." &&
                          id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
                          !fs::path(id).is_absolute();
  if (plain_name) return {};
  std::string shown;
  // A NUL is shown as \0 so that the message stays readable.
  for (char c : id) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return err("Invalid transcript id \"" + shown +
             "\": it must be a folder name, not empty, \".\" or \"..\", and without \"/\", \"\\\" "
             "or NUL");
}

Result<fs::path> get_transcript_dir(const std::string& transcript_id) {
  auto base = kiv_app_data_dir();
  if (!base) return Error{base.error()};
  if (auto checked = check_transcript_id(transcript_id); !checked) return Error{checked.error()};
  const fs::path dir = *base / transcript_id;
  // create_directories makes each folder with mode 0777 under the umask and
  // treats one that already exists (made by a concurrent call, too) as done.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Failed to create transcript dir: " + os_error_text(ec));
  for (const char* sub : kTranscriptSubfolders) {
    fs::create_directories(dir / sub, ec);
    if (ec) return err(std::string("Failed to create ") + sub + ": " + os_error_text(ec));
  }
  return dir;
}

}  // namespace kiv
