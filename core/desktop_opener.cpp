#include "core/desktop_opener.h"

#include "core/process.h"

namespace kiv {

namespace {

#ifdef __APPLE__
constexpr const char* kDesktopOpener = "open";
#else
constexpr const char* kDesktopOpener = "xdg-open";
#endif

}  // namespace

DesktopOpener::DesktopOpener() : program_(kDesktopOpener) {}

Result<void> DesktopOpener::open(const std::string& path) {
  // A leading "-" would be read as an option of the opener, not a file.
  std::string argument = path.starts_with("-") ? "./" + path : path;
  // The opened application outlives this one: the opener is started on its
  // own and never terminated, only reaped.
  return start_detached({program_, argument});
}

}  // namespace kiv
