#pragma once
// Language-model runs on the inference service: one prediction of a hosted
// model created with the user's token, polled once a second until it ends or
// five minutes pass, and answered as `RunReplicateLlmResult`.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/dispatcher.h"
#include "core/result.h"
#include "core/secret_store.h"
#include "inference/service.h"

namespace kiv {

inline constexpr const char* kDefaultLlmModel = "meta/meta-llama-3-70b-instruct";

struct LlmRequest {
  std::string system_prompt;
  std::string user_text;
  std::optional<std::string> model_version;  // the default model when unset
};

// A finished run: the completion and the service's bookkeeping of the last poll.
struct RunReplicateLlmResult {
  std::string text;
  std::string prediction_id;
  nlohmann::json metrics = nullptr;
  nlohmann::json usage = nullptr;
  std::optional<std::string> prediction_status;
  std::optional<std::string> prediction_created_at;
  std::optional<std::string> prediction_started_at;
  std::optional<std::string> prediction_completed_at;
  std::optional<std::string> prediction_error;
  std::optional<std::string> request_id;  // the create reply's x-request-id
  std::string model;
};

// The eleven keys in order (text, predictionId, metrics, usage,
// predictionStatus, predictionCreatedAt, predictionStartedAt,
// predictionCompletedAt, predictionError, requestId, model), absent values null.
Value to_json(const RunReplicateLlmResult& result);

// The create call's body: `input` with the prompt, the system prompt,
// `max_tokens` 16384 (an integer), `temperature` 0.1 and `top_p` 0.9.
nlohmann::json llm_body(const LlmRequest& request);

// Creates the prediction on "/v1/models/" + model + "/predictions" and polls
// "/v1/predictions/" + id through `config.poll` (a wait of 1 s before each
// poll, none starting later than 300 s after the creation). The model and the
// returned id pass the service's identifier rules before any request that
// carries them. Fails with the texts of the settings read, "Replicate token
// not configured. Add one in Settings → API Tokens.", "HTTP error creating
// prediction: ", "Replicate API error (…): ", "Invalid JSON from create: ",
// "No prediction id in response", "Poll HTTP error: ", "Poll JSON error: ",
// "LLM prediction <status>: ", "Unexpected output format from LLM" or "LLM
// prediction timed out after 5 minutes".
Result<RunReplicateLlmResult> run_replicate_llm(const InferenceConfig& config, SecretStore& secrets,
                                                const LlmRequest& request, const CancelToken& cancel);

}  // namespace kiv
