#pragma once
// Audio fixtures made at test time with ffmpeg, and ffprobe checks of what a
// tool wrote. Also fake programs on PATH for failure cases.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/process.h"

namespace kiv::testing {

// Runs ffmpeg quietly with the given arguments; the last one is the output.
inline std::filesystem::path make_audio(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = run_captured(argv);
  EXPECT_TRUE(run && run->exit.success()) << (run ? run->err : run.error());
  return args.back();
}

// A sine of `seconds` at `rate` Hz with `channels` channels.
inline std::filesystem::path make_sine(const std::filesystem::path& out, double seconds, int rate = 44100,
                                       int channels = 1, const std::vector<std::string>& codec = {}) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" +
                                       std::to_string(seconds),
                                   "-ac", std::to_string(channels)};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  return make_audio(args);
}

struct Probed {
  double duration = 0;
  int sample_rate = 0;
  int channels = 0;
  std::string codec;
};

inline Probed probe(const std::filesystem::path& file) {
  auto run = run_captured({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels:format=duration", "-of", "json", file.string()});
  Probed p;
  if (!run || !run->exit.success()) return p;
  auto doc = nlohmann::json::parse(run->out, nullptr, false);
  if (doc.contains("format") && doc["format"].contains("duration"))
    p.duration = std::stod(doc["format"]["duration"].get<std::string>());
  if (doc.contains("streams") && !doc["streams"].empty()) {
    const auto& s = doc["streams"][0];
    p.sample_rate = std::stoi(s.value("sample_rate", "0"));
    p.channels = s.value("channels", 0);
    p.codec = s.value("codec_name", "");
  }
  return p;
}

// Puts a folder first on PATH for the life of the object, holding shell
// scripts that stand in for a program.
class FakePrograms {
 public:
  explicit FakePrograms(const std::filesystem::path& dir) : dir_(dir), old_path_(getenv("PATH") ? getenv("PATH") : "") {
    std::filesystem::create_directories(dir_);
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakePrograms() { setenv("PATH", old_path_.c_str(), 1); }
  void add(const std::string& name, const std::string& script) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    chmod(path.c_str(), 0755);
  }
  // Only the fakes (and nothing else) on PATH.
  void only() { setenv("PATH", dir_.c_str(), 1); }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace kiv::testing
