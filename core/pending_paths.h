#pragma once
// PendingOpenKivPaths: the `.kiv` packages the program was asked to open and
// the page has not taken yet, duplicate-free, in arrival order.

#include <mutex>
#include <string>
#include <vector>

namespace kiv {

class PendingOpenKivPaths {
 public:
  // Appends the paths not already pending; returns those newly added.
  std::vector<std::string> add(const std::vector<std::string>& paths);
  // Hands over every pending path and leaves the list empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace kiv
