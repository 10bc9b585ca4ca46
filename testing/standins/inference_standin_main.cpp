// The inference stand-in as a program, for browser tests. Its first line on
// standard output is its base URL; it serves until its limits, a POST to
// /_standin/stop, SIGTERM or SIGINT.
//
//   inference_standin [--token TEXT] [--script FILE] [--lifetime SECONDS] [--max-requests N]
//
// The script file holds the JSON that /_standin/script also takes; GET
// /_standin/requests answers the request log with the tokens masked.

#include <string>

#include "testing/standins/inference_standin.h"
#include "testing/standins/standin_program.h"

int main(int argc, char** argv) {
  using kiv::testing::setting_option;
  const kiv::testing::ProgramUsage usage{
      "inference_standin",
      "[--token TEXT] [--script FILE] [--lifetime SECONDS] [--max-requests N]"};
  kiv::testing::StandInScript script;
  kiv::testing::StandInLimits limits;
  nlohmann::json script_file;
  const std::vector<kiv::testing::ProgramOption> options = {
      setting_option("--token", [&](const std::string& value) { script.token = value; }),
      kiv::testing::script_file_option(script_file),
      setting_option("--lifetime",
                     [&](const std::string& value) {
                       limits.lifetime = std::chrono::seconds(std::stoul(value));
                     }),
      setting_option("--max-requests",
                     [&](const std::string& value) { limits.max_requests = std::stoul(value); }),
  };
  if (auto refused = kiv::testing::apply_program_options(argc, argv, options))
    return usage.fail(*refused);
  return kiv::testing::run_standin<kiv::testing::InferenceStandIn>(usage, script_file,
                                                                   std::move(script), limits);
}
