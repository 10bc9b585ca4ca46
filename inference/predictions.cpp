/*
 * Builds transcription requests, sends create and fetch calls to the inference service and turns
 * its replies into `ReplicatePrediction` records. Both commands read the stored tokens, pick the
 * one to send and pass the call to `exchange`, which adds the authorization, checks transport,
 * status and body in that order, and has `read_replicate_prediction` parse what is left. They also
 * hand over the tokens they know, so that an error status can be reported without them. Nothing is
 * kept between calls, and a prediction that failed at the service is still a successful read here.
 */
#include "inference/predictions.h"

#include <spdlog/spdlog.h>

#include "core/json_reader.h"
#include "core/json_text.h"
#include "core/record_reader.h"
#include "inference/reply.h"
#include "store/user_settings.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// A prediction carries its model's output: for WhisperX the segments with
// every word of the recording (about 90 bytes a word, some 11 MB for ten
// hours of speech), so 64 MB leaves room for a long day and pretty-printed
// JSON. Five minutes lets even that size arrive over a slow line.
constexpr ReplyLimits kPredictionReply{size_t(64) << 20, std::chrono::seconds(300)};

// An unset text becomes null instead of a missing key, which keeps the record at its ten keys.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// A null pointer, meaning the body had no such value, becomes JSON null. Anything else is copied,
// so the record does not depend on the parsed body.
json value_or_null(const json* value) { return value ? *value : json(nullptr); }

// The tokens of a call: read from the settings, where a missing row counts
// as every field absent.
struct StoredTokens {
  // Unset and empty differ here: unset fails with "Replicate token not configured", while a stored
  // "" is sent and left to the service to refuse.
  std::optional<std::string> replicate;
  std::optional<std::string> hf;
};

// A failed read is passed on as an error, but a missing row is not one: it gives two unset tokens,
// so a create call that brings its own token still works without settings.
Result<StoredTokens> stored_tokens(SecretStore& secrets) {
  auto settings = get_user_settings(secrets);
  if (!settings) return Error{settings.error()};
  if (!*settings) return StoredTokens{};
  return StoredTokens{(*settings)->replicate_token, (*settings)->hf_token};
}

// Sends one call and reads its reply as a prediction; `failed` names the
// error status ("Replicate API error").
Result<ReplicatePrediction> exchange(const InferenceConfig& config, HttpRequest request, std::string_view token,
                                     std::string_view failed, const std::vector<std::string_view>& secrets,
                                     const CancelToken& cancel) {
  auto authorization = token_authorization_header(token);
  if (!authorization) return err("HTTP error: " + authorization.error());
  request.headers.insert(request.headers.begin(), *authorization);
  // Replaces the request's own reply limits, since a finished prediction can be far larger than
  // other replies.
  request.reply = kPredictionReply;
  // Marks the call as carrying a token, which must not travel over plain HTTP to another machine.
  request.carries_secret = true;
  auto outcome = send_http_request(request, config.limits, cancel);
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) return err("HTTP error: " + failure->text);
  const auto& response = std::get<HttpResponse>(outcome);
  // The status is judged before the body, so a 502 whose body breaks off is reported as a 502 and
  // not as invalid JSON.
  if (response.status < 200 || response.status > 299) return err(status_error(failed, response, secrets));
  if (response.body_error) return err("Invalid JSON: " + *response.body_error);
  auto prediction = read_replicate_prediction(response.body, response.request_id);
  if (!prediction) return err("Invalid JSON: " + prediction.error());
  return prediction;
}

}  // namespace

Value to_json(const ReplicatePrediction& p) {
  Value out = Value::object();
  out["id"] = p.id;
  out["status"] = p.status;
  // `json` sorts object keys, so keys inside `output`, `metrics` and `usage` come out
  // alphabetically, while the ten outer keys keep the order of these assignments.
  out["output"] = Value(p.output);
  out["error"] = text_or_null(p.error);
  out["metrics"] = Value(p.metrics);
  out["usage"] = Value(p.usage);
  out["createdAt"] = text_or_null(p.created_at);
  out["startedAt"] = text_or_null(p.started_at);
  out["completedAt"] = text_or_null(p.completed_at);
  out["requestId"] = text_or_null(p.request_id);
  return out;
}

Result<ReplicatePrediction> read_replicate_prediction(std::string_view body,
                                                      const std::optional<std::string>& header_request_id) {
  auto read = read_json(body);
  if (!read) return Error{read.error()};
  // The reads below address the fields by their position in this list, so a new key belongs at the
  // end or every index after it must change. `true` marks a required key. Other keys of the body,
  // such as `logs`, do not reach the record.
  auto fields = RecordFields::read(read->value, "ReplicatePrediction",
                                   {{"id", true},
                                    {"status", true},
                                    {"output", false},
                                    {"error", false},
                                    {"metrics", false},
                                    {"usage", false},
                                    {"created_at", false},
                                    {"started_at", false},
                                    {"completed_at", false},
                                    {"requestId", false}},
                                   repeated_keys_at(read->repeated_keys));
  if (!fields) return Error{fields.error()};
  ReplicatePrediction p;
  auto id = fields->text(0);
  if (!id) return Error{id.error()};
  auto status = fields->text(1);
  if (!status) return Error{status.error()};
  p.id = std::move(*id);
  p.status = std::move(*status);
  p.output = value_or_null(fields->value(2));
  p.metrics = value_or_null(fields->value(4));
  p.usage = value_or_null(fields->value(5));
  // Pairs each optional text with its position above. Null leaves the target unset, and any other
  // kind, such as a number, fails the whole read.
  const std::pair<size_t, std::optional<std::string>*> texts[] = {
      {3, &p.error}, {6, &p.created_at}, {7, &p.started_at}, {8, &p.completed_at}, {9, &p.request_id}};
  for (const auto& [index, target] : texts) {
    auto text = fields->optional_text(index);
    if (!text) return Error{text.error()};
    *target = std::move(*text);
  }
  // Must follow the loop: only then is it known whether the body gave a `requestId`. A null one
  // counts as absent, so the header fills in for it too.
  if (!p.request_id) p.request_id = header_request_id;
  return p;
}

json transcription_body(const TranscriptionRequest& request, const std::string& hf_token) {
  json input = {
      {"audio_file", request.audio_url},
      {"initial_prompt", request.prompt},
      {"huggingface_access_token", hf_token},
      {"language", "en"},
      {"debug", false},
      {"diarization", true},
      {"align_output", true},
      {"batch_size", 2},
      {"temperature", 0},
      {"vad_onset", 0.5},
      {"vad_offset", 0.363},
      {"language_detection_min_prob", 0},
      {"language_detection_max_tries", 5},
  };
  json body = {{"version", request.model_version}, {"input", std::move(input)}};
  // Without a URL both webhook keys are left out rather than sent as null.
  if (request.webhook_url) {
    body["webhook"] = *request.webhook_url;
    body["webhook_events_filter"] = json::array({"completed"});
  }
  return body;
}

Result<ReplicatePrediction> create_replicate_prediction(const InferenceConfig& config, SecretStore& secrets,
                                                        const TranscriptionRequest& request,
                                                        const CancelToken& cancel) {
  // Read even when the request brings its own tokens, because the other token may have to come
  // from here and the stored ones must be masked as well. A failed read therefore ends the call
  // either way.
  auto stored = stored_tokens(secrets);
  if (!stored) return Error{stored.error()};
  std::string token;
  // A given token wins if it is not empty, then the stored one even if it is empty. With "" given
  // and "" stored, the call goes out with an empty token.
  if (!request.api_token.empty()) {
    token = request.api_token;
  } else if (stored->replicate) {
    token = *stored->replicate;
  } else {
    return err("Replicate token not configured");
  }
  // A missing diarisation token is no error: it goes out as an empty string.
  const std::string hf_token = !request.hf_token.empty() ? request.hf_token : stored->hf.value_or("");
  spdlog::info("Creating Replicate prediction for: {}", request.audio_url);

  HttpRequest call;
  call.method = HttpRequest::Method::Post;
  call.url = config.base_url + "/v1/predictions";
  call.headers = {"Content-Type: application/json"};
  call.body = to_json_text(transcription_body(request, hf_token));
  // Covers the tokens sent and the stored ones, so a reply that repeats one of them cannot carry
  // it into the error text. Unset ones enter as empty strings.
  return exchange(config, std::move(call), token, "Replicate API error",
                  {token, hf_token, stored->replicate.value_or(""), stored->hf.value_or("")}, cancel);
}

Result<ReplicatePrediction> get_replicate_prediction(const InferenceConfig& config, SecretStore& secrets,
                                                     const std::string& prediction_id, const CancelToken& cancel) {
  // Checked before the log line too, so that a crafted id cannot forge lines there.
  auto path = prediction_path(prediction_id);
  // A refused id ends the call here, before the settings are read.
  if (!path) return Error{path.error()};
  spdlog::info("Getting Replicate prediction: {}", prediction_id);
  auto stored = stored_tokens(secrets);
  if (!stored) return Error{stored.error()};
  if (!stored->replicate) return err("Replicate token not configured");

  // No method is set, so the default applies, which reaches the service as a GET without body or
  // content type.
  HttpRequest call;
  call.url = config.base_url + *path;
  return exchange(config, std::move(call), *stored->replicate, "Prediction fetch failed",
                  {*stored->replicate, stored->hf.value_or("")}, cancel);
}

}  // namespace kiv
