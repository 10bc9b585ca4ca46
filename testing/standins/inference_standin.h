#pragma once
// A loopback stand-in for the inference service (the Replicate HTTP API),
// written from the service's interface: file upload, transcription
// predictions, prediction status and language-model predictions, on
// 127.0.0.1 at a port of the system's choosing. Tests script it (the token it
// accepts, status sequences, failures, delays, malformed replies) and read
// back the requests it saw. It answers a bounded number of requests for a
// bounded time and then stops by itself, so a forgotten one never lingers.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/standins/standin_server.h"

namespace kiv::testing {

enum class Operation { Upload, CreatePrediction, GetPrediction, CreateModelPrediction };

// A reply given once in place of the operation's normal one.
struct ScriptedReply {
  enum class Fault {
    None,
    NotJson,  // a success status with a body that is no JSON
    NoId,  // the prediction lacks `id`
    NoStatus,  // the prediction lacks `status`
    ErrorNumber,  // the prediction's `error` is a number
    TimestampNumber,  // the prediction's `created_at` is a number
    NoUrls,  // the upload reply lacks `urls`
    NoUrlsGet,  // the upload reply's `urls` lacks `get`
    CutBody,  // the body breaks off: its length is announced, half of it sent
  };
  // An error status (401, 404, 429, 500, 502, 503, 504, ...) answered with
  // `body`; 0 keeps the normal reply.
  int status = 0;
  std::string body;
  Fault fault = Fault::None;
  // Waited before answering; cut short when the stand-in stops.
  std::chrono::milliseconds delay{0};
};

// How the stand-in behaves beyond one-off replies.
struct StandInScript {
  // The accepted token: any other Authorization gets 401 with a body. Unset
  // accepts every request.
  std::optional<std::string> token;
  // The status a prediction is created with, then one step further at each
  // GET of it; the last stays.
  std::vector<std::string> statuses = {"starting", "processing", "succeeded"};
  // The `error` of a prediction that ends "failed" or "canceled".
  std::optional<std::string> final_error;
  // The words a transcription returns, by the file name of its upload.
  std::map<std::string, std::vector<std::string>> words;
  // A whole transcription output (segments with their own times), by the
  // file name of its upload; it wins over `words` for that name.
  std::map<std::string, nlohmann::json> outputs;
  // The output of a language-model prediction.
  nlohmann::json llm_output = nlohmann::json::array({"Hello", ", ", "world"});
  // `metrics` and `usage` of a finished prediction; unset leaves the key out.
  std::optional<nlohmann::json> metrics = nlohmann::json{{"predict_time", 12.5}, {"total_time", 13}};
  std::optional<nlohmann::json> usage = nlohmann::json{{"total_cost", 0.0123}};
  // A `requestId` key in prediction bodies ("req-" + a number).
  bool request_id_in_body = false;
  // The x-request-id header: "rid-" + a number unless `request_id_header`
  // is set (sent byte for byte); none at all when `send_request_id_header`
  // is false.
  bool send_request_id_header = true;
  std::optional<std::string> request_id_header;
};

struct StandInLimits {
  size_t max_requests = 500;  // beyond them: 503, and the stand-in stops
  std::chrono::seconds lifetime{120};
};

// A multipart part as the stand-in received it.
struct ReceivedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
  std::string content;  // the first kKeptContentBytes bytes
};
inline constexpr size_t kKeptContentBytes = size_t(1) << 20;

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as sent
  LoggedHeaders headers;
  uint64_t body_size = 0;
  // A JSON body as parsed, so integers and floats stay apart.
  std::optional<nlohmann::json> json_body;
  // The parts of a multipart body, in order.
  std::vector<ReceivedPart> parts;

  // The first value of a header (any case of the name), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
};

class InferenceStandIn : public StandInServer {
 public:
  explicit InferenceStandIn(StandInScript script = {}, StandInLimits limits = {});
  ~InferenceStandIn();
  InferenceStandIn(const InferenceStandIn&) = delete;
  InferenceStandIn& operator=(const InferenceStandIn&) = delete;

  // "http://127.0.0.1:PORT", the value for KIV_INFERENCE_BASE_URL.
  std::string base_url() const;

  // Changes the script for the requests still to come.
  template <typename Change>
  void update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(script_);
  }
  // The next `times` requests of `operation` get `reply`.
  void script(Operation operation, ScriptedReply reply, size_t times = 1);
  // Reads a script or a one-off reply from JSON (the program's file and the
  // control path "/_standin/script"): the keys of StandInScript in
  // camelCase, and "replies": [{"operation", "status", "body", "fault",
  // "delayMs", "times"}].
  void apply_script_json(const nlohmann::json& script);

  std::vector<LoggedRequest> requests() const;
  // Waits until `count` requests were logged; false when `limit` passed first
  // (the limit only keeps a broken test from hanging).
  bool wait_for_requests(size_t count, std::chrono::seconds limit) const;

 private:
  struct Prediction {
    std::string id;
    std::string file_name;  // of the upload it transcribes; empty for a language model
    bool language_model = false;
    size_t step = 0;  // into the statuses
    std::vector<std::string> statuses;
  };

  void serve(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);
  void answer(Operation operation, const std::vector<std::string>& match, const LoggedRequest& logged,
              httplib::Response& response);
  // These two with `mutex_` held.
  nlohmann::json prediction_json(const Prediction& prediction);
  void set_request_id(httplib::Response& response);
  void finish(httplib::Response& response, int status, nlohmann::json body, ScriptedReply::Fault fault);

  StandInScript script_;
  std::map<Operation, std::deque<ScriptedReply>> replies_;
  std::vector<LoggedRequest> log_;
  uint64_t next_id_ = 1;
  std::map<std::string, std::string> files_;  // upload id -> file name
  std::map<std::string, Prediction> predictions_;
};

// SHA-256 of some bytes, lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace kiv::testing
