#include "core/pending_paths.h"

#include <algorithm>
#include <utility>

namespace kiv {

std::vector<std::string> PendingOpenKivPaths::add(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> added;
  for (const auto& path : paths) {
    if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) continue;
    paths_.push_back(path);
    added.push_back(path);
  }
  return added;
}

std::vector<std::string> PendingOpenKivPaths::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(paths_, {});
}

}  // namespace kiv
