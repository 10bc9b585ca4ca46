#pragma once
// Which native folders each folder may include, and the check of a source
// tree against it: every `#include "folder/..."` of a project folder in the
// files of each folder. A folder always includes itself; `testing/` serves
// the tests (`*_test.cpp`) of any folder and nothing else.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kiv::testing {

// Folder -> the other project folders it may include; nullopt: any.
using IncludeTable = std::map<std::string, std::optional<std::set<std::string>>>;
const IncludeTable& include_directions();

struct IncludeViolation {
  std::string file;  // relative to the root, "/"-separated
  size_t line = 0;
  std::string folder;  // the folder included against the table
  std::string text;  // "file:line: ..." naming all three
};

// Every include against `table` in the folders of `table` under `root`, in
// file and line order.
std::vector<IncludeViolation> check_include_directions(const std::filesystem::path& root,
                                                       const IncludeTable& table = include_directions());

}  // namespace kiv::testing
