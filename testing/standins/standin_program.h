#pragma once
// What the stand-in programs share: one reading of their command-line
// options from a table, the signals that end them, blocked before any
// thread starts so that only the loop here takes them, a script file read
// as JSON, and the loop that names the address on the first line of
// standard output and serves until the stand-in stops, SIGTERM or SIGINT.

#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv::testing {

// A program's name and synopsis: the usage message names both.
struct ProgramUsage {
  const char* name;
  const char* synopsis;  // the options, as the usage line shows them

  // Prints why the program cannot run and its usage; the exit status 2.
  int fail(const std::string& why) const {
    std::fprintf(stderr, "%s: %s\nusage: %s %s\n", name, why.c_str(), name, synopsis);
    return 2;
  }
};

// One command-line option. A flag stands alone; any other option takes the
// argument after it, which `apply` takes or refuses with the reason (it may
// also throw, as std::stoul does for a value that is not a number).
struct ProgramOption {
  std::string name;
  std::function<std::optional<std::string>(const std::string& value)> apply;
  bool flag = false;
};

// An option that sets what `set` does with its argument and refuses
// nothing itself.
template <typename Set>
ProgramOption setting_option(std::string name, Set set, bool flag = false) {
  return {std::move(name),
          [set = std::move(set)](const std::string& value) -> std::optional<std::string> {
            set(value);
            return std::nullopt;
          },
          flag};
}

// Applies the options of argv in their order; the reason for the first one
// that is unknown, lacks its value or is refused, named by the option.
inline std::optional<std::string> apply_program_options(int argc, char** argv,
                                                        const std::vector<ProgramOption>& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const ProgramOption* option = nullptr;
    for (const auto& known : options)
      if (known.name == name) option = &known;
    if (option && option->flag) {
      if (auto refused = option->apply({})) return refused;
      continue;
    }
    if (i + 1 >= argc) return "no value after " + name;
    const std::string value = argv[++i];
    if (!option) return "unknown option " + name;
    try {
      if (auto refused = option->apply(value)) return refused;
    } catch (const std::exception& e) {
      return name + ": " + e.what();
    }
  }
  return std::nullopt;
}

// The file's JSON; nullopt when it cannot be read (a malformed file throws).
inline std::optional<nlohmann::json> read_script_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return nlohmann::json::parse(in);
}

// The option "--script FILE": the file's JSON into `script`, which the
// stand-in applies once it runs.
inline ProgramOption script_file_option(nlohmann::json& script) {
  return {"--script", [&script](const std::string& path) -> std::optional<std::string> {
            auto read = read_script_file(path);
            if (!read) return "cannot read " + path;
            script = std::move(*read);
            return std::nullopt;
          }};
}

inline sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

template <typename StandIn>
int serve_until_stopped(StandIn& standin, const sigset_t& signals) {
  std::cout << standin.base_url() << std::endl;
  const timespec slice{0, 200'000'000};
  while (!standin.stopped())
    if (sigtimedwait(&signals, nullptr, &slice) > 0) standin.stop();
  return 0;
}

// Starts the stand-in made of `args` with the stop signals blocked, applies
// the script file's JSON when one was given, and serves until it stops.
template <typename StandIn, typename... Args>
int run_standin(const ProgramUsage& usage, const nlohmann::json& script, Args&&... args) {
  const sigset_t signals = block_stop_signals();
  StandIn standin(std::forward<Args>(args)...);
  if (!script.is_null()) {
    try {
      standin.apply_script_json(script);
    } catch (const std::exception& e) {
      return usage.fail(e.what());
    }
  }
  return serve_until_stopped(standin, signals);
}

}  // namespace kiv::testing
