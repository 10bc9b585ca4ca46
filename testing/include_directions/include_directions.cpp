/*
 * Walks each restricted folder of the table under a root and reports the quoted includes that
 * reach a project folder its row does not list. The lookup is textual, line by line: the part of
 * the include before the first slash is taken as the folder, and nothing is preprocessed or
 * resolved to a file. The helpers below choose which files are read, exempt tests from the
 * `testing/` rule and word the reason for a finding.
 */
#include "testing/include_directions/include_directions.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <tuple>

namespace kiv::testing {

namespace fs = std::filesystem;

const IncludeTable& include_directions() {
  using Folders = std::set<std::string>;
  // A name without a row counts as foreign to the project, so dropping a row also lets every
  // folder include that one unnoticed.
  static const IncludeTable kTable = {
      {"core", Folders{}},
      {"store", Folders{"core"}},
      {"audio", Folders{"core", "store"}},
      {"waveform", Folders{"core", "store", "audio"}},
      {"inference", Folders{"core", "store"}},
      {"review", Folders{"core"}},
      {"sync", Folders{"core", "store", "audio", "waveform"}},
      {"shell", Folders{"core", "store", "audio", "waveform", "inference", "review", "sync"}},
      {"testing", std::nullopt},
      {"bench", std::nullopt},
      {"fuzz", std::nullopt},
  };
  return kTable;
}

namespace {

bool is_source(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp"};
  return kExtensions.count(path.extension().string()) > 0;
}

bool is_test(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string suffix = "_test.cpp";
  // The size check keeps the subtraction from wrapping on names shorter than the suffix.
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string allowed_text(const std::string& folder, const std::set<std::string>& allowed) {
  if (allowed.empty()) return folder + "/ includes nothing else of the project";
  std::string text = folder + "/ includes only";
  const char* separator = " ";
  for (const auto& other : allowed) {
    text += separator + other + "/";
    separator = ", ";
  }
  return text;
}

}  // namespace

std::vector<IncludeViolation> check_include_directions(const fs::path& root, const IncludeTable& table) {
  // Group 1 stops at the first slash, so `"zip.h"` and `<vector>` do not match.
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  std::vector<IncludeViolation> found;
  for (const auto& [folder, allowed] : table) {
    // A row with nullopt is not scanned at all, and a folder absent from the tree is no error.
    if (!allowed || !fs::is_directory(root / folder)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder))
      if (entry.is_regular_file() && is_source(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      const std::string file = path.lexically_relative(root).generic_string();
      std::ifstream in(path);
      std::string text;
      for (size_t line = 1; std::getline(in, text); ++line) {
        std::smatch match;
        if (!std::regex_search(text, match, kInclude)) continue;
        const std::string included = match[1];
        // `nlohmann/json.hpp` passes here because "nlohmann" has no row.
        if (included == folder || !table.count(included) || allowed->count(included)) continue;
        std::string why;
        if (included == "testing") {
          if (is_test(path)) continue;
          why = "testing/ is for the tests (*_test.cpp) only";
        } else {
          why = allowed_text(folder, *allowed);
        }
        found.push_back({file, line, included,
                         file + ":" + std::to_string(line) + ": " + folder + "/ may not include " + included +
                             "/ (" + why + "): " + text});
      }
    }
  }
  // Path order compares component by component, string order does not: `core/a/b.cpp` precedes
  // `core/a-b.cpp` as a path but follows it as text.
  std::sort(found.begin(), found.end(), [](const IncludeViolation& a, const IncludeViolation& b) {
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  return found;
}

}  // namespace kiv::testing
