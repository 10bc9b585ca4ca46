#include "core/folders.h"

#include <cstdlib>

namespace kiv {

std::filesystem::path app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / "Kivaro";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".local" / "share" / "Kivaro";
}

std::filesystem::path app_log_dir() { return app_data_dir() / "logs"; }

}  // namespace kiv
