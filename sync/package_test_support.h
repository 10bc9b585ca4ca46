#pragma once
// What the package tests share: a home with its own database and a job
// manager for the import, packages written with the real ZIP writer, and
// file reads.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/command_table.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/pending_paths.h"
#include "core/zip.h"
#include "testing/temp_home.h"

namespace kiv::testing {

class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const nlohmann::ordered_json&) override {}
};

class PackageHome : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    std::filesystem::create_directories(home.root() / "tmp");
    services.jobs = std::make_shared<JobManager>(events, 4);
  }
  // The import's probe jobs end before the home goes.
  void TearDown() override { services.jobs.reset(); }

  TempHome home;
  NoEvents events;
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr};
};

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A package of these entries, in order, as the real writer writes them.
inline void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto output = zip_file_output(path.string());
  ASSERT_TRUE(output) << output.error();
  ZipWriter writer(*output, std::chrono::system_clock::now());
  for (const auto& [name, bytes] : entries) {
    ASSERT_TRUE(writer.start_entry(name));
    ASSERT_TRUE(writer.write(bytes));
  }
  auto finished = writer.finish();
  ASSERT_TRUE(finished) << finished.error();
}

}  // namespace kiv::testing
