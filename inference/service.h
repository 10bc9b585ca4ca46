#pragma once
// Where the inference service is and how paths on it are made. The base URL
// is a configuration value; every identifier placed in a path passes an
// allow-list first, so that a crafted value cannot steer the user's token to
// another path of the host.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/result.h"

namespace kiv {

inline constexpr std::string_view kDefaultInferenceBaseUrl = "https://api.replicate.com";
inline constexpr const char* kInferenceBaseUrlVariable = "KIV_INFERENCE_BASE_URL";

// The base URL for a value of KIV_INFERENCE_BASE_URL (null when unset):
// the value with every trailing "/" removed, or the default when it is
// unset, not UTF-8 or empty after that. Surrounding blanks stay.
std::string inference_base_url(const char* variable_value);

// The time and the waits of a call that polls, replaceable so that a test
// runs a five-minute deadline without waiting for it.
struct PollClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Waits `duration`, or less when `cancel` is cancelled meanwhile.
  std::function<void(std::chrono::milliseconds duration, const CancelToken& cancel)> wait =
      [](std::chrono::milliseconds duration, const CancelToken& cancel) { cancel.wait_for(duration); };
};

struct InferenceConfig {
  std::string base_url = std::string(kDefaultInferenceBaseUrl);
  HttpLimits limits = {};
  PollClock poll = {};
};

// This run's configuration: the base URL from the environment, the
// standard limits, the real clock.
InferenceConfig inference_config_from_environment();

// One or more of [A-Za-z0-9_-]: nothing that a URL reads as a separator,
// an escape or a dot segment.
bool is_service_identifier(std::string_view id);

// "/v1/predictions/" + id; refuses an id outside the identifier rule.
Result<std::string> prediction_path(std::string_view id);

// "/v1/models/" + owner + "/" + name + "/predictions" for a model given as
// "owner/name": the owner follows the identifier rule, the name may also
// hold "." after its first character (model names carry versions such as
// "3.1"), so neither can be a dot segment.
Result<std::string> model_predictions_path(std::string_view model);

}  // namespace kiv
