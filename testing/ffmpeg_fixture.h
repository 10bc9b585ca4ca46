#pragma once
// Audio fixtures made at test time with ffmpeg, and ffprobe checks of what a
// tool wrote. Also fake programs on PATH for failure cases, and a scoped
// switch to a comma-decimal locale as the window's start-up makes it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <clocale>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <future>
#include <locale>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"

namespace kiv::testing {

// A number as ffmpeg reads it, whatever the locale: 1.5, 10, 0.25.
inline std::string number_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : "0";
}

// A number as ffprobe writes it, read whole whatever the locale; 0 otherwise.
inline double number_value(const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The locale that writes decimals with a comma, which the audio tests run
// under as well.
inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Sets the C locale (as GTK's start-up does) and the global C++ locale to
// `name` for the life of the object; `active()` tells whether `name` is
// installed.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name) : previous_cpp_(std::locale()) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    previous_c_ = current ? current : "C";
    if (!std::setlocale(LC_ALL, name.c_str())) return;
    try {
      std::locale::global(std::locale(name));
      active_ = true;
    } catch (const std::runtime_error&) {
      std::setlocale(LC_ALL, previous_c_.c_str());
    }
  }
  ~ScopedLocale() {
    std::locale::global(previous_cpp_);
    std::setlocale(LC_ALL, previous_c_.c_str());
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::locale previous_cpp_;
  std::string previous_c_;
  bool active_ = false;
};

// The locales a locale-sensitive suite runs under: the classic one and the
// comma one.
inline const std::vector<std::string>& test_locales() {
  static const std::vector<std::string> locales = {"C", kCommaLocale};
  return locales;
}

// A test name part for a locale: "C", "de_DE_UTF_8".
inline std::string locale_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// A suite run once per locale of test_locales() (TEST_P with
// INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(test_locales()),
// locale_test_name)); a locale that is not installed skips its runs.
class LocaleTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    locale_.emplace(GetParam());
    if (!locale_->active())
      GTEST_SKIP() << "locale " << GetParam() << " is not installed (scripts/setup generates it)";
  }
  void TearDown() override { locale_.reset(); }

 private:
  std::optional<ScopedLocale> locale_;
};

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
                                       number_text(seconds),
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
    p.duration = number_value(doc["format"]["duration"].get<std::string>());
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

// Where `program` is on the search path, for stand-ins that wrap it.
inline std::string real_program(const std::string& program) {
  auto run = run_captured({"sh", "-c", "command -v " + program});
  std::string path = run && run->exit.success() ? run->out : "";
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  EXPECT_FALSE(path.empty()) << program << " is not on the search path";
  return path;
}

// A stand-in script for a program: it logs each argument list as one line
// to `log` and runs the real program, except for a call whose last
// argument ends in `suffix`, which does `action` (a shell command) instead.
inline std::string wrapping_script(const std::string& real, const std::filesystem::path& log,
                                   const std::string& suffix = "", const std::string& action = "") {
  std::string script = "printf '%s\\n' \"$*\" >> '" + log.string() + "'\n";
  if (!suffix.empty())
    script += "for last; do :; done\ncase \"$last\" in *" + suffix + ") " + action + ";; esac\n";
  return script + "exec '" + real + "' \"$@\"";
}

// The action of a call that is to be cancelled while it runs: it writes a
// few bytes to its output (the last argument; a "%03d" pattern names piece
// 0), then `marker`, and waits to be terminated.
inline std::string block_until_terminated(const std::filesystem::path& marker) {
  return "out=\"$last\"; case \"$out\" in *%03d*) out=$(printf \"$out\" 0);; esac; "
         "printf partial > \"$out\"; : > '" + marker.string() + "'; exec sleep 60";
}

// Waits until `file` exists or `work` has ended; true when the file is there.
template <typename T>
bool wait_for_file(const std::filesystem::path& file, std::future<T>& work) {
  while (!std::filesystem::exists(file)) {
    if (work.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready)
      return std::filesystem::exists(file);
  }
  return true;
}

// The lines of a file, for the stand-ins' logs.
inline std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kiv::testing
