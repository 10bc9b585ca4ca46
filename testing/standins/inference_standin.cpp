/*
 * Serves HTTP replies from a script: uploads, predictions and polls get normal answers, errors or
 * spoilt bodies. The catch-all handlers pass a request to serve, which reads and logs it, then
 * treats it as a control request or works out its operation. After the token check a queued
 * one-off reply may replace, delay or spoil the normal one, which answer builds and finish writes.
 * The script, queues, log, files, predictions and counter are shared between handler threads and
 * tests under mutex_, which serve releases before calls that lock it themselves.
 */
#include "testing/standins/inference_standin.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace kiv::testing {

namespace {

using json = nlohmann::json;
using Fault = ScriptedReply::Fault;

// JSON bodies beyond this are counted, not kept.
constexpr size_t kKeptJsonBytes = size_t(16) << 20;

constexpr const char* kUnauthenticated =
    R"({"title":"Unauthenticated","detail":"You did not pass a valid authentication token","status":401})";
constexpr const char* kNotFound = R"({"detail":"Not found."})";

// Hashes bytes as they arrive, so the input need not be in memory at once. hex() finalises the
// context and has to be the last call on an object; another hash needs a new object.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
  void add(const char* data, size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first, two digits a byte: 0x0f gives "0f", and the 32 bytes of a SHA-256 digest
      // give 64 characters.
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 0xf];
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// Blanks at the end of a header value are not part of it in HTTP. A token set as "abc " therefore
// arrives as "Token abc", and the expected value has to be trimmed the same way before the two are
// compared.
std::string trim_trailing_blanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// Times in the service's form; the stand-in's clock is a counter, so
// replies are the same from run to run.
std::string timestamp(uint64_t tick) {
  const auto two = [](uint64_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  // Tick 75 gives minute 1 and second 15, so the time reads 03:01:15. The hour is fixed, so the
  // times start over after 3600 ticks.
  return "2025-01-02T03:" + two((tick / 60) % 60) + ":" + two(tick % 60) + ".123456Z";
}

// The statuses that end a prediction; prediction_json ties completed_at, metrics and usage to
// them.
bool terminal(const std::string& status) {
  return status == "succeeded" || status == "failed" || status == "canceled";
}

// A WhisperX result: one segment of the words, half a second each.
json whisperx_output(const std::vector<std::string>& words) {
  json segments = json::array();
  // Without words there is no segment. The check also keeps words.size() - 1 below from wrapping
  // round at zero.
  if (!words.empty()) {
    json list = json::array();
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
      // The third word runs from 1.0 to 1.4, which leaves a gap of 0.1 before the fourth.
      list.push_back({{"word", words[i]},
                      {"start", 0.5 * static_cast<double>(i)},
                      {"end", 0.5 * static_cast<double>(i) + 0.4},
                      {"score", 0.9},
                      {"speaker", "SPEAKER_00"}});
      text += " " + words[i];
    }
    // The segment ends with its last word: three words give 0.5 * 2 + 0.4 = 1.4.
    segments.push_back({{"start", 0.0},
                        {"end", 0.5 * static_cast<double>(words.size() - 1) + 0.4},
                        {"text", text},
                        {"speaker", "SPEAKER_00"},
                        {"words", std::move(list)}});
  }
  return {{"segments", std::move(segments)}, {"detected_language", "en"}};
}

Operation operation_named(const std::string& name) {
  if (name == "upload") return Operation::Upload;
  if (name == "createPrediction") return Operation::CreatePrediction;
  if (name == "getPrediction") return Operation::GetPrediction;
  if (name == "createModelPrediction") return Operation::CreateModelPrediction;
  // On the control path this message becomes the detail of a 400 reply.
  throw std::invalid_argument("unknown operation " + name);
}

Fault fault_named(const std::string& name) {
  static const std::map<std::string, Fault> kFaults = {
      {"none", Fault::None},       {"notJson", Fault::NotJson},         {"noId", Fault::NoId},
      {"noStatus", Fault::NoStatus}, {"errorNumber", Fault::ErrorNumber}, {"timestampNumber", Fault::TimestampNumber},
      {"noUrls", Fault::NoUrls},   {"noUrlsGet", Fault::NoUrlsGet},     {"cutBody", Fault::CutBody}};
  auto it = kFaults.find(name);
  if (it == kFaults.end()) throw std::invalid_argument("unknown fault " + name);
  return it->second;
}

// The body text of a reply, sent whole or, for CutBody, only its first half
// under the length of the whole.
void set_body(httplib::Response& response, std::string body, const char* type, bool cut) {
  // A reply being spoilt had its body set once already.
  response.body.clear();
  // The headers are a multimap, so a Content-Type left from the first body could go out beside the
  // new one.
  response.headers.erase("Content-Type");
  if (!cut) {
    response.set_content(std::move(body), type);
    return;
  }
  // Taken before the body is moved away, because the announced length has to be that of the whole
  // text.
  const size_t length = body.size();
  // The provider runs after this function has returned, so it shares ownership of the text.
  auto text = std::make_shared<std::string>(std::move(body));
  response.set_content_provider(length, type, [text](size_t offset, size_t, httplib::DataSink& sink) {
    // An 11-byte body is announced as 11 bytes and 5 are written. Returning false then ends the
    // transfer, and the client is left waiting for bytes that do not come.
    if (offset == 0) sink.write(text->data(), text->size() / 2);
    return false;
  });
}

// The log as the program hands it out: no token, no diarisation token.
json redacted(const LoggedRequest& request, const std::optional<std::string>& token) {
  json headers = json::object();
  for (const auto& [name, value] : request.headers) {
    // The comparison uses the token set when the log is read, not when the request came. After a
    // change of token, earlier requests show as "Token <other>", as does an Authorization header
    // while no token is set.
    std::string shown = value;
    if (name == "authorization")
      shown = token && trim_trailing_blanks("Token " + *token) == value ? "Token <accepted>" : "Token <other>";
    headers[name] = shown;
  }
  // A copy, so the masking below leaves the logged request as it was.
  json body = request.json_body ? *request.json_body : json(nullptr);
  if (body.is_object() && body.contains("input") && body["input"].is_object() &&
      body["input"].contains("huggingface_access_token"))
    body["input"]["huggingface_access_token"] = "<redacted>";
  // Parts are described by size and hash; their kept content is left out.
  json parts = json::array();
  for (const auto& part : request.parts)
    parts.push_back({{"name", part.name},
                     {"fileName", part.file_name},
                     {"contentType", part.content_type},
                     {"size", part.size},
                     {"sha256", part.sha256}});
  return {{"method", request.method}, {"target", request.target}, {"headers", headers},
          {"bodySize", request.body_size}, {"json", body}, {"parts", parts}};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.add(bytes.data(), bytes.size());
  return hash.hex();
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const { return first_header(headers, name); }

// The qualifier is needed: inside the class the member hides the free function of the same name.
size_t LoggedRequest::header_count(std::string_view name) const { return testing::header_count(headers, name); }

// Both handlers are registered before start(), so the first request already finds them. The POST
// form takes a ContentReader, which lets serve consume the body piece by piece instead of
// receiving it whole in memory.
InferenceStandIn::InferenceStandIn(StandInScript script, StandInLimits limits)
    : StandInServer("the inference stand-in", {limits.max_requests, limits.lifetime, std::nullopt}),
      script_(std::move(script)) {
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response, nullptr);
  });
  server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) { serve(request, response, &reader); });
  start();
}

// Shutting down has to happen here and not be left to the base destructor: the handlers use
// members of this class, and those are gone by the time the base is destroyed.
InferenceStandIn::~InferenceStandIn() { shut_down(); }

std::string InferenceStandIn::base_url() const { return origin(); }

// Replies queue behind those already waiting for the operation and are used in that order; zero
// times adds nothing.
void InferenceStandIn::script(Operation operation, ScriptedReply reply, size_t times) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < times; ++i) replies_[operation].push_back(reply);
}

// A key that is absent leaves its setting alone, while null clears an optional one. Settings are
// applied one by one, so when a wrong type or unknown name throws, those before it stay in force.
// Takes mutex_ itself, so the caller must not hold it.
void InferenceStandIn::apply_script_json(const json& in) {
  std::lock_guard lock(mutex_);
  if (in.contains("token"))
    script_.token = in["token"].is_null() ? std::nullopt : std::optional(in["token"].get<std::string>());
  if (in.contains("statuses")) script_.statuses = in["statuses"].get<std::vector<std::string>>();
  if (in.contains("finalError"))
    script_.final_error =
        in["finalError"].is_null() ? std::nullopt : std::optional(in["finalError"].get<std::string>());
  if (in.contains("words"))
    script_.words = in["words"].get<std::map<std::string, std::vector<std::string>>>();
  if (in.contains("outputs")) script_.outputs = in["outputs"].get<std::map<std::string, json>>();
  if (in.contains("llmOutput")) script_.llm_output = in["llmOutput"];
  if (in.contains("metrics"))
    script_.metrics = in["metrics"].is_null() ? std::nullopt : std::optional<json>(in["metrics"]);
  if (in.contains("usage")) script_.usage = in["usage"].is_null() ? std::nullopt : std::optional<json>(in["usage"]);
  if (in.contains("requestIdInBody")) script_.request_id_in_body = in["requestIdInBody"].get<bool>();
  if (in.contains("sendRequestIdHeader")) script_.send_request_id_header = in["sendRequestIdHeader"].get<bool>();
  if (in.contains("requestIdHeader"))
    script_.request_id_header =
        in["requestIdHeader"].is_null() ? std::nullopt : std::optional(in["requestIdHeader"].get<std::string>());
  // A script that is not a JSON object gets as far as this line, where value() throws.
  for (const auto& entry : in.value("replies", json::array())) {
    ScriptedReply reply;
    // Zero, the default, keeps the normal reply, so an entry may ask for a delay or a fault alone.
    reply.status = entry.value("status", 0);
    reply.body = entry.value("body", "");
    reply.fault = fault_named(entry.value("fault", "none"));
    reply.delay = std::chrono::milliseconds(entry.value("delayMs", 0));
    const size_t times = entry.value("times", size_t(1));
    for (size_t i = 0; i < times; ++i) replies_[operation_named(entry.at("operation").get<std::string>())].push_back(reply);
  }
}

// A copy made under the lock, so the caller can read it while further requests arrive. It includes
// control requests, unknown paths and refused tokens, since serve logs before it sorts these out.
std::vector<LoggedRequest> InferenceStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Counts from the start of the log, not from the call, so it returns at once when enough requests
// are already there. Waiting releases mutex_, which serve needs in order to log.
bool InferenceStandIn::wait_for_requests(size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return log_.size() >= count; });
}

// The body is read before mutex_ is taken, so a slow upload does not hold up other requests.
void InferenceStandIn::serve(const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader* reader) {
  LoggedRequest logged;
  logged.method = request.method;
  logged.target = request.target;
  logged.headers = logged_headers(request.headers);
  // The length the client declared; it stays 0 when there is no such header, as with a chunked
  // body.
  if (request.has_header("Content-Length"))
    logged.body_size = std::stoull(request.get_header_value("Content-Length"));
  if (reader && request.is_multipart_form_data()) {
    // Read as it arrives: an upload of any size costs a hash, not its bytes.
    std::optional<Sha256> hash;
    // Writes the digest of the part that has just ended. With parts A and B, the header of A finds
    // no hash yet, the header of B closes A, and the call after the reader closes B.
    const auto close_part = [&] {
      if (hash) logged.parts.back().sha256 = hash->hex();
    };
    (*reader)(
        [&](const httplib::MultipartFormData& header) {
          // Has to come before the push, or the digest would land in the new part.
          close_part();
          logged.parts.push_back({header.name, header.filename, header.content_type, 0, "", ""});
          hash.emplace();
          return true;
        },
        [&](const char* data, size_t size) {
          auto& part = logged.parts.back();
          part.size += size;
          hash->add(data, size);
          // Size and hash cover the whole part while the kept content stops at the limit: with 10
          // bytes of room, a piece of 4096 adds 10.
          if (part.content.size() < kKeptContentBytes)
            part.content.append(data, std::min(size, kKeptContentBytes - part.content.size()));
          return true;
        });
    close_part();
  } else if (reader) {
    std::string body;
    (*reader)([&](const char* data, size_t size) {
      // Tested before appending, so the kept text may pass the limit by part of one piece. Later
      // pieces are still read and dropped, because returning false would break off the request.
      if (body.size() < kKeptJsonBytes) body.append(data, size);
      return true;
    });
    if (!body.empty()) {
      // With exceptions off, bad JSON comes back as a discarded value and json_body stays unset. A
      // create request then gets 422 and a script request 404.
      json parsed = json::parse(body, nullptr, false);
      if (!parsed.is_discarded()) logged.json_body = std::move(parsed);
    }
  }

  std::unique_lock lock(mutex_);
  // Comes before the log entry, so a request refused here is not recorded.
  if (!admit()) {
    response.status = 503;
    response.set_content(R"({"detail":"the stand-in has stopped"})", "application/json");
    return;
  }
  log_.push_back(logged);
  changed_.notify_all();

  const std::string& path = request.path;
  // Control requests need no token and get no x-request-id, but they have been admitted and logged
  // like the others. The reply to a log request therefore contains that request too.
  if (path.rfind("/_standin/", 0) == 0) {
    if (path == "/_standin/requests" && request.method == "GET") {
      json out = json::array();
      for (const auto& entry : log_) out.push_back(redacted(entry, script_.token));
      response.set_content(out.dump(), "application/json");
    } else if (path == "/_standin/script" && request.method == "POST" && logged.json_body) {
      // apply_script_json locks mutex_ itself; keeping it here would lock it twice from one
      // thread.
      lock.unlock();
      try {
        apply_script_json(*logged.json_body);
        response.set_content("{}", "application/json");
      } catch (const std::exception& e) {
        response.status = 400;
        response.set_content(json{{"detail", e.what()}}.dump(), "application/json");
      }
    } else if (path == "/_standin/stop" && request.method == "POST") {
      stop_locked();
      response.set_content("{}", "application/json");
    } else {
      response.status = 404;
      response.set_content(kNotFound, "application/json");
    }
    return;
  }

  std::optional<Operation> operation;
  std::vector<std::string> match;
  const std::string predictions = "/v1/predictions/";
  const std::string models = "/v1/models/";
  if (request.method == "POST" && path == "/v1/files") {
    operation = Operation::Upload;
  } else if (request.method == "POST" && path == "/v1/predictions") {
    // Prefixes are tested with rfind(..., 0). "/v1/predictions/p3" matches below with id "p3",
    // while an empty id or a further slash, as in "p3/cancel", leaves the operation unset.
    operation = Operation::CreatePrediction;
  } else if (request.method == "GET" && path.rfind(predictions, 0) == 0 &&
             path.find('/', predictions.size()) == std::string::npos && path.size() > predictions.size()) {
    operation = Operation::GetPrediction;
    match = {path.substr(predictions.size())};
  } else if (request.method == "POST" && path.rfind(models, 0) == 0 && path.size() > models.size() + 12 &&
             path.compare(path.size() - 12, 12, "/predictions") == 0) {
    // 12 is the length of "/predictions". In "/v1/models/a/b/predictions", 26 characters long, the
    // model starts at 11 and takes 26 - 12 - 11 = 3: "a/b". The size test above keeps this from
    // wrapping. Exactly one slash with text on both sides is accepted, so "a", "a/" and "a/b/c"
    // end in 404.
    const std::string model = path.substr(models.size(), path.size() - 12 - models.size());
    const auto slash = model.find('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < model.size() &&
        model.find('/', slash + 1) == std::string::npos) {
      operation = Operation::CreateModelPrediction;
      match = {model};
    }
  }
  if (!operation) {
    response.status = 404;
    response.set_content(kNotFound, "application/json");
    return;
  }

  // Checked before the queue is touched, so a request with a wrong token does not use up a
  // scripted reply.
  if (script_.token) {
    const auto given = logged.header("Authorization");
    if (!given || *given != trim_trailing_blanks("Token " + *script_.token)) {
      response.status = 401;
      response.set_content(kUnauthenticated, "application/json");
      set_request_id(response);
      return;
    }
  }

  std::optional<ScriptedReply> scripted;
  // Taken out under the lock, so two requests at once cannot get the same entry.
  if (auto& queue = replies_[*operation]; !queue.empty()) {
    scripted = queue.front();
    queue.pop_front();
  }
  if (scripted && scripted->delay.count() > 0) {
    // Released while waiting, so that other requests and a stop can get through. It is taken again
    // because what follows reads the script and the counter.
    lock.unlock();
    const bool waited = pause(scripted->delay);
    lock.lock();
    if (!waited) {
      response.status = 503;
      response.set_content(R"({"detail":"the stand-in has stopped"})", "application/json");
      return;
    }
  }
  // The given body replaces the normal one, and of the faults only CutBody has an effect here.
  // answer is not called, so no file or prediction is made and no poll is counted.
  if (scripted && scripted->status != 0) {
    response.status = scripted->status;
    set_body(response, scripted->body, "application/json", scripted->fault == Fault::CutBody);
    set_request_id(response);
    return;
  }
  lock.unlock();
  answer(*operation, match, logged, response);
  // answer has already done its work, so a spoilt reply still creates its prediction or moves it a
  // step on. Its status and x-request-id are kept.
  if (scripted && scripted->fault != Fault::None) {
    // The normal reply, spoilt as asked.
    json body = json::parse(response.body, nullptr, false);
    finish(response, response.status, std::move(body), scripted->fault);
  }
}

void InferenceStandIn::answer(Operation operation, const std::vector<std::string>& match,
                              const LoggedRequest& logged, httplib::Response& response) {
  std::unique_lock lock(mutex_);
  // Returning through this leaves answer before an id is taken from the counter.
  const auto unprocessable = [&](const char* detail) {
    response.status = 422;
    response.set_content(json{{"detail", detail}}.dump(), "application/json");
  };
  switch (operation) {
    case Operation::Upload: {
      if (logged.parts.size() != 1 || logged.parts[0].name != "content")
        return unprocessable("expected one file part named content");
      const auto& part = logged.parts[0];
      const std::string id = "f" + std::to_string(next_id_++);
      files_[id] = part.file_name;
      finish(response, 201,
             {{"id", id},
              {"name", part.file_name},
              {"content_type", part.content_type},
              {"size", part.size},
              {"checksums", {{"sha256", part.sha256}}},
              {"metadata", json::object()},
              {"created_at", timestamp(next_id_)},
              {"urls", {{"get", base_url() + "/v1/files/" + id}}}},
             Fault::None);
      break;
    }
    case Operation::CreatePrediction:
    case Operation::CreateModelPrediction: {
      const json body = logged.json_body.value_or(json());
      const json input = body.is_object() ? body.value("input", json()) : json();
      const bool language_model = operation == Operation::CreateModelPrediction;
      const char* needed = language_model ? "prompt" : "audio_file";
      if (!input.is_object() || !input.contains(needed) || !input[needed].is_string())
        return unprocessable(language_model ? "input.prompt is required" : "input.audio_file is required");
      Prediction prediction;
      prediction.id = "p" + std::to_string(next_id_++);
      prediction.language_model = language_model;
      // Copied, so a later change of script does not alter the course of this prediction. Its
      // output, error, metrics and usage are read from the script when a reply is built.
      prediction.statuses = script_.statuses;
      if (!language_model) {
        const std::string url = input["audio_file"];
        const std::string files = base_url() + "/v1/files/";
        if (url.rfind(files, 0) == 0 && files_.count(url.substr(files.size())))
          prediction.file_name = files_[url.substr(files.size())];
        else
          prediction.file_name = url.substr(url.rfind('/') + 1);
      }
      predictions_[prediction.id] = prediction;
      finish(response, 201, prediction_json(prediction), Fault::None);
      break;
    }
    case Operation::GetPrediction: {
      auto it = predictions_.find(match[0]);
      if (it == predictions_.end()) {
        response.status = 404;
        response.set_content(kNotFound, "application/json");
        break;
      }
      auto& prediction = it->second;
      // Moves before the reply is built. With the default statuses the create reply says
      // "starting", the first GET "processing", the second and later ones "succeeded".
      if (prediction.step + 1 < prediction.statuses.size()) ++prediction.step;
      finish(response, 200, prediction_json(prediction), Fault::None);
      break;
    }
  }
  set_request_id(response);
}

json InferenceStandIn::prediction_json(const Prediction& prediction) {
  const std::string status =
      prediction.statuses.empty() ? "starting" : prediction.statuses[std::min(prediction.step, prediction.statuses.size() - 1)];
  // Read without advancing it. At tick 5 a finished prediction shows seconds 05, 06 and 07, so the
  // three times are in order.
  const uint64_t tick = next_id_;
  json out = {{"id", prediction.id},
              {"model", prediction.language_model ? "meta/meta-llama-3-70b-instruct" : "victor-upmeet/whisperx"},
              {"status", status},
              {"output", nullptr},
              {"error", nullptr},
              {"logs", ""},
              {"created_at", timestamp(tick)},
              {"started_at", status == "starting" ? json(nullptr) : json(timestamp(tick + 1))},
              {"completed_at", terminal(status) ? json(timestamp(tick + 2)) : json(nullptr)},
              {"urls",
               {{"get", base_url() + "/v1/predictions/" + prediction.id},
                {"cancel", base_url() + "/v1/predictions/" + prediction.id + "/cancel"}}}};
  if (status == "succeeded") {
    if (prediction.language_model) {
      out["output"] = script_.llm_output;
    } else if (auto output = script_.outputs.find(prediction.file_name); output != script_.outputs.end()) {
      out["output"] = output->second;
    } else {
      // A file name without scripted words still succeeds, with an empty list of segments.
      auto words = script_.words.find(prediction.file_name);
      out["output"] = whisperx_output(words == script_.words.end() ? std::vector<std::string>() : words->second);
    }
  }
  if (status == "failed" || status == "canceled") out["error"] = script_.final_error ? json(*script_.final_error) : json(nullptr);
  if (terminal(status)) {
    if (script_.metrics) out["metrics"] = *script_.metrics;
    if (script_.usage) out["usage"] = *script_.usage;
  }
  // Prediction p3 gets "req-p3".
  if (script_.request_id_in_body) out["requestId"] = "req-" + prediction.id;
  return out;
}

void InferenceStandIn::finish(httplib::Response& response, int status, json body, Fault fault) {
  response.status = status;
  // A body that failed to parse becomes an empty object, since the edits below need one.
  if (!body.is_object()) body = json::object();
  switch (fault) {
    case Fault::NotJson:
      response.set_content("<html><body>upstream said no</body></html>", "text/html");
      return;
    // Erasing a key that is absent does nothing, so a fault meant for another kind of reply may
    // leave this one unchanged.
    case Fault::NoId: body.erase("id"); break;
    case Fault::NoStatus: body.erase("status"); break;
    case Fault::ErrorNumber: body["error"] = 42; break;
    case Fault::TimestampNumber: body["created_at"] = 1700000000; break;
    case Fault::NoUrls: body.erase("urls"); break;
    case Fault::NoUrlsGet:
      // Checked first because operator[] would add a missing "urls".
      if (body.contains("urls") && body["urls"].is_object()) body["urls"].erase("get");
      break;
    case Fault::CutBody:
    case Fault::None: break;
  }
  set_body(response, body.dump(), "application/json", fault == Fault::CutBody);
}

void InferenceStandIn::set_request_id(httplib::Response& response) {
  if (!script_.send_request_id_header) return;
  // The argument of value_or is evaluated even when a fixed header is set, so the counter moves on
  // either way. With the header switched off it does not.
  response.set_header("x-request-id", script_.request_id_header.value_or("rid-" + std::to_string(next_id_++)));
}

}  // namespace kiv::testing
