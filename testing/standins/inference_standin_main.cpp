// The inference stand-in as a program, for browser tests. Its first line on
// standard output is its base URL; it serves until its limits, a POST to
// /_standin/stop, SIGTERM or SIGINT.
//
//   inference_standin [--token TEXT] [--script FILE] [--lifetime SECONDS] [--max-requests N]
//
// The script file holds the JSON that /_standin/script also takes; GET
// /_standin/requests answers the request log with the tokens masked.

#include <cstdio>
#include <string>

#include "testing/standins/inference_standin.h"
#include "testing/standins/standin_program.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "inference_standin: %s\nusage: inference_standin [--token TEXT] [--script FILE] "
               "[--lifetime SECONDS] [--max-requests N]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kiv::testing::StandInScript script;
  kiv::testing::StandInLimits limits;
  nlohmann::json script_file;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage(("no value after " + option).c_str());
    const std::string value = argv[++i];
    try {
      if (option == "--token") {
        script.token = value;
      } else if (option == "--script") {
        auto read = kiv::testing::read_script_file(value);
        if (!read) return usage(("cannot read " + value).c_str());
        script_file = std::move(*read);
      } else if (option == "--lifetime") {
        limits.lifetime = std::chrono::seconds(std::stoul(value));
      } else if (option == "--max-requests") {
        limits.max_requests = std::stoul(value);
      } else {
        return usage(("unknown option " + option).c_str());
      }
    } catch (const std::exception& e) {
      return usage((option + ": " + e.what()).c_str());
    }
  }

  const sigset_t signals = kiv::testing::block_stop_signals();

  kiv::testing::InferenceStandIn standin(std::move(script), limits);
  if (!script_file.is_null()) {
    try {
      standin.apply_script_json(script_file);
    } catch (const std::exception& e) {
      return usage(e.what());
    }
  }
  return kiv::testing::serve_until_stopped(standin, signals);
}
