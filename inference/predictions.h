#pragma once
// Transcription predictions of the inference service: creating a WhisperX
// prediction for an uploaded file and fetching a prediction's state, both
// answered as `ReplicatePrediction`.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/dispatcher.h"
#include "core/result.h"
#include "core/secret_store.h"
#include "inference/service.h"

namespace kiv {

// The state of one prediction. `output`, `metrics` and `usage` are the
// service's values as sent (null when absent).
struct ReplicatePrediction {
  std::string id;
  std::string status;
  nlohmann::json output = nullptr;
  std::optional<std::string> error;
  nlohmann::json metrics = nullptr;
  nlohmann::json usage = nullptr;
  std::optional<std::string> created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> request_id;
};

// The record's ten keys in order (id, status, output, error, metrics,
// usage, createdAt, startedAt, completedAt, requestId), absent values null.
Value to_json(const ReplicatePrediction& prediction);

// A prediction object of the service; `header_request_id` (the checked
// x-request-id) stands in when the body has no `requestId`. Fails with the
// reader's text: "missing field `status`", "invalid type: integer `3`,
// expected a string", a parse error.
Result<ReplicatePrediction> read_replicate_prediction(std::string_view body,
                                                      const std::optional<std::string>& header_request_id);

// The arguments of `create_replicate_prediction` that have an effect.
struct TranscriptionRequest {
  std::string audio_url;
  std::optional<std::string> webhook_url;
  std::string model_version;
  std::string api_token;  // wins over the stored token when not empty
  std::string hf_token;  // wins over the stored diarisation token when not empty
  std::string prompt;
};

// The request body: `version`, the WhisperX `input` (with `hf_token` as its
// `huggingface_access_token`) and, with a webhook URL, `webhook` and
// `webhook_events_filter`. Integers stay integers (`batch_size` 2,
// `temperature` 0).
nlohmann::json transcription_body(const TranscriptionRequest& request, const std::string& hf_token);

// POST "/v1/predictions" with the user's (or the given) token. Fails with
// the settings read's text, "Replicate token not configured", "HTTP error:
// {}", "Replicate API error: {status} - {body}" or "Invalid JSON: {}".
Result<ReplicatePrediction> create_replicate_prediction(const InferenceConfig& config, SecretStore& secrets,
                                                        const TranscriptionRequest& request,
                                                        const CancelToken& cancel);

// GET "/v1/predictions/" + id with the stored token. Refuses an id outside
// the identifier rule before anything else; errors as above, an error
// status reading "Prediction fetch failed: {status} - {body}".
Result<ReplicatePrediction> get_replicate_prediction(const InferenceConfig& config, SecretStore& secrets,
                                                     const std::string& prediction_id, const CancelToken& cancel);

}  // namespace kiv
