/*
 * Runs one language-model prediction from start to end on the calling thread, which stays blocked
 * meanwhile. The model and the stored token are checked first, then the input is posted, and the
 * id in the reply gives the path that is polled until the prediction succeeds, fails, is canceled
 * or runs out of time. Both requests carry the same Authorization header.
 */
#include "inference/llm.h"

#include <spdlog/spdlog.h>

#include "core/json_reader.h"
#include "core/json_text.h"
#include "inference/reply.h"
#include "store/user_settings.h"

namespace kiv {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 1s;
constexpr auto kDeadline = 300s;
// A language-model prediction echoes its input (the user's text, a hearing
// of some megabytes at most) beside an output of at most 16384 tokens and
// its logs: 16 MB holds several times that. Each create and poll has two
// minutes, within the run's five.
constexpr ReplyLimits kLlmReply{size_t(16) << 20, 120s};

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// A key of a prediction object when it holds text.
std::optional<std::string> text_at(const json& object, const char* key) {
  // Valid JSON need not be an object; a list or a bare number counts as having no keys.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing key reads as null, so absent metrics or usage reach the page as null, and an absent
// output is refused by `completion_text`.
json value_at(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

// The completion: a text output as it is, or the texts of a list joined
// with nothing between them (other elements skipped).
std::optional<std::string> completion_text(const json& output) {
  // ["Hel", 3, "lo"] gives "Hello". An empty list gives an empty text and still counts as a
  // completion; null, a number or an object gives nullopt.
  if (output.is_string()) return output.get<std::string>();
  if (!output.is_array()) return std::nullopt;
  std::string text;
  for (const auto& element : output)
    if (element.is_string()) text += element.get_ref<const std::string&>();
  return text;
}

}  // namespace

Value to_json(const RunReplicateLlmResult& r) {
  // Absent texts are written as null and not left out, so the set of keys is the same for every
  // result.
  Value out = Value::object();
  out["text"] = r.text;
  out["predictionId"] = r.prediction_id;
  out["metrics"] = Value(r.metrics);
  out["usage"] = Value(r.usage);
  out["predictionStatus"] = text_or_null(r.prediction_status);
  out["predictionCreatedAt"] = text_or_null(r.prediction_created_at);
  out["predictionStartedAt"] = text_or_null(r.prediction_started_at);
  out["predictionCompletedAt"] = text_or_null(r.prediction_completed_at);
  out["predictionError"] = text_or_null(r.prediction_error);
  out["requestId"] = text_or_null(r.request_id);
  out["model"] = r.model;
  return out;
}

json llm_body(const LlmRequest& request) {
  // nlohmann reads a braced list of pairs that each start with a string as an object, so this
  // builds {"input": {...}}. An added entry must keep that pair form, or the whole list turns into
  // an array.
  return {{"input",
           {{"prompt", request.user_text},
            {"system_prompt", request.system_prompt},
            {"max_tokens", 16384},
            {"temperature", 0.1},
            {"top_p", 0.9}}}};
}

Result<RunReplicateLlmResult> run_replicate_llm(const InferenceConfig& config, SecretStore& secrets,
                                                const LlmRequest& request, const CancelToken& cancel) {
  const std::string model = request.model_version.value_or(kDefaultLlmModel);
  // Checked before anything else, so that a crafted model reaches neither a
  // path nor a log line.
  auto create_path = model_predictions_path(model);
  if (!create_path) return Error{create_path.error()};

  auto settings = get_user_settings(secrets);
  if (!settings) return Error{settings.error()};
  // Two separate absences end here: no settings row at all, and a row without a token. The row has
  // to be tested first, as the second test dereferences it.
  if (!*settings || !(*settings)->replicate_token)
    return err("Replicate token not configured. Add one in Settings → API Tokens.");
  const std::string token = *(*settings)->replicate_token;
  // Holds a view into `token`, which must therefore stay alive and unchanged for as long as
  // `masked` is used.
  const std::vector<std::string_view> masked = {token};
  auto authorization = token_authorization_header(token);

  // Logs the size of the input only, never its words.
  spdlog::info("[run_replicate_llm] Creating LLM prediction via model {} ({} chars of input)", model,
               request.user_text.size());
  if (!authorization) return err("HTTP error creating prediction: " + authorization.error());
  HttpRequest create;
  create.method = HttpRequest::Method::Post;
  create.url = config.base_url + *create_path;
  create.headers = {*authorization, "Content-Type: application/json"};
  create.body = to_json_text(llm_body(request));
  create.reply = kLlmReply;
  create.carries_secret = true;
  auto created = send_http_request(create, config.limits, cancel);
  if (auto* failure = std::get_if<HttpFailure>(&created))
    return err("HTTP error creating prediction: " + failure->text);
  const auto& reply = std::get<HttpResponse>(created);
  if (reply.status < 200 || reply.status > 299)
    return err("Replicate API error (" + status_text(reply.status) + "): " + error_body_text(reply, masked));
  // Tested after the status, so a 502 whose body broke off is reported as a 502 and not as bad
  // JSON.
  if (reply.body_error) return err("Invalid JSON from create: " + *reply.body_error);
  auto created_json = read_json(reply.body);
  if (!created_json) return err("Invalid JSON from create: " + created_json.error());
  const auto prediction_id = text_at(created_json->value, "id");
  if (!prediction_id) return err("No prediction id in response");
  // The id comes from the service and goes into a URL, so it must pass the identifier check first:
  // "../files" is refused here. The error quotes the id, hence the masking, and the id is logged
  // only once it has passed.
  auto poll_path = prediction_path(*prediction_id);
  if (!poll_path) return err(without_secrets(poll_path.error(), masked));
  spdlog::info("[run_replicate_llm] Prediction created: {}", *prediction_id);

  // Built once and sent again on each round; the method stays at its default, Get.
  HttpRequest poll;
  poll.url = config.base_url + *poll_path;
  poll.headers = {*authorization};
  poll.reply = kLlmReply;
  poll.carries_secret = true;
  // Counted from the end of the create call, whose own duration is not included.
  const auto deadline = config.poll.now() + kDeadline;
  while (true) {
    // Checked only before a round starts. With 299 s gone, the run still waits 1 s and polls, and
    // a success from that poll is returned although the deadline has passed by then.
    if (config.poll.now() >= deadline) return err("LLM prediction timed out after 5 minutes");
    config.poll.wait(kPollInterval, cancel);
    auto polled = send_http_request(poll, config.limits, cancel);
    // Unlike an error status, a transfer without a reply ends the run. This is also how
    // cancellation leaves the loop, which does not test `cancel` itself: the aborted send arrives
    // here as a failure.
    if (auto* failure = std::get_if<HttpFailure>(&polled)) return err("Poll HTTP error: " + failure->text);
    const auto& answer = std::get<HttpResponse>(polled);
    // An error status is taken as a passing fault of the service.
    if (answer.status < 200 || answer.status > 299) continue;
    if (answer.body_error) return err("Poll JSON error: " + *answer.body_error);
    auto read = read_json(answer.body);
    if (!read) return err("Poll JSON error: " + read.error());
    const json& state = read->value;
    // A missing status, or one not named below, matches neither test and leads to another round.
    const auto status = text_at(state, "status");
    if (status == "succeeded") {
      auto text = completion_text(value_at(state, "output"));
      if (!text) return err("Unexpected output format from LLM");
      spdlog::info("[run_replicate_llm] Prediction succeeded ({} chars)", text->size());
      RunReplicateLlmResult result;
      result.text = std::move(*text);
      result.prediction_id = *prediction_id;
      result.metrics = value_at(state, "metrics");
      result.usage = value_at(state, "usage");
      result.prediction_status = status;
      result.prediction_created_at = text_at(state, "created_at");
      result.prediction_started_at = text_at(state, "started_at");
      result.prediction_completed_at = text_at(state, "completed_at");
      result.prediction_error = text_at(state, "error");
      // Taken from the reply to the create call, not from the last poll.
      result.request_id = reply.request_id;
      result.model = model;
      return result;
    }
    // Equality with a text implies that the optional holds a value, so `*status` is valid below.
    // An "error" that is null or not a text becomes "Unknown error".
    if (status == "failed" || status == "canceled")
      return err(without_secrets(
          "LLM prediction " + *status + ": " + text_at(state, "error").value_or("Unknown error"), masked));
  }
}

}  // namespace kiv
