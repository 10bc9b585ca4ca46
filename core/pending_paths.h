#pragma once
// PendingOpenKivPaths: the `.kiv` packages the program was asked to open and
// the page has not taken yet, duplicate-free (exact bytes), in arrival order.

#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"

namespace kiv {

class PendingOpenKivPaths {
 public:
  explicit PendingOpenKivPaths(std::vector<std::string> initial = {});

  // Appends the paths not already pending. A list left unusable by a failed
  // holder is not touched; returns false then.
  bool add(const std::vector<std::string>& paths);
  // Hands over every pending path and leaves the list empty; fails with
  // "Pending paths mutex poisoned" once a holder failed while holding it.
  Result<std::vector<std::string>> take();

  // Runs `change` on the list under the lock. If it throws, the list counts
  // as unusable from then on (its state may be half-changed) and the
  // exception goes on.
  template <typename F>
  bool with_paths(F&& change) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      change(paths_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::vector<std::string> paths_;
};

}  // namespace kiv
