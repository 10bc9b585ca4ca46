// create_replicate_prediction and get_replicate_prediction through the
// dispatcher, against the stand-in: the requests with their JSON types, the
// token fallbacks, the record as the page gets it, the service's failures,
// the refused identifiers, and no token in any log line or error text.

#include "inference/predictions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "testing/fixtures/inference_test_fixture.h"
#include "testing/fixtures/log_capture.h"

namespace kiv {
namespace {

using testing::kHfToken;
using testing::kToken;
using testing::Operation;
using Fault = testing::ScriptedReply::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests only compare this value with what they sent themselves, so its content does not matter
// to them.
constexpr const char* kVersion = "84d2ad2d6194fe98a17d2b60bef1c7f910c46b2f6fd38996ca457afd9c8abfcb";
constexpr const char* kUnauthenticated =
    R"({"title":"Unauthenticated","detail":"You did not pass a valid authentication token","status":401})";

// The defaults stand for a page that gives no webhook and no tokens. Empty tokens, not null ones,
// are what makes the call fall back to the stored values.
json create_args(const std::string& audio_url, json webhook = nullptr, std::string api_token = "",
                 std::string hf_token = "") {
  return {{"audioUrl", audio_url}, {"webhookUrl", std::move(webhook)}, {"modelVersion", kVersion},
          {"apiToken", std::move(api_token)}, {"hfToken", std::move(hf_token)}, {"prompt", ""},
          {"caseMetadata", nullptr}};
}

// Runs both commands through the dispatcher and turns their answers into texts in which the test
// tokens are replaced, so a failed comparison does not print them.
class PredictionsTest : public testing::InferenceTest {
 protected:
  CommandResult create(json args) { return call("create_replicate_prediction", std::move(args)); }
  CommandResult get(const std::string& id) { return call("get_replicate_prediction", {{"predictionId", id}}); }
  // Puts success and failure into one string, so a test that expects a record shows the error text
  // when the call failed instead.
  std::string text(const CommandResult& result) {
    return testing::shown_secret(result.ok() ? result->dump() : "error: " + result.error());
  }
  // A prediction the stand-in knows, made without any test's scripted reply.
  std::string created_id() {
    // A scripted create reply still waiting would be used up here, so tests call this before they
    // script one or after it has been answered. The check is an EXPECT because GoogleTest's ASSERT
    // macros need a function that returns void.
    auto made = create(create_args("https://files.example/hearing.wav"));
    EXPECT_TRUE(made.ok()) << testing::shown_error(made, "");
    return made.ok() ? (*made)["id"].get<std::string>() : "";
  }
};

TEST_F(PredictionsTest, CreateSendsTheWhisperXInputWithItsJsonTypes) {
  store_tokens(kToken, kHfToken);
  // The same call without and with a webhook. Only the second may add the two webhook keys to the
  // body.
  for (const json& webhook : {json(nullptr), json("https://hooks.example/kiv?run=1")}) {
    SCOPED_TRACE(webhook.dump());
    const size_t before = standin.requests().size();
    json args = create_args("https://files.example/a.wav", webhook);
    args["prompt"] = "Counsel, state your name.";
    args["caseMetadata"] = R"({"court":"Dept 12"})";  // accepted, no effect
    ASSERT_TRUE(create(args).ok());
    const auto seen = standin.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& request = seen.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/predictions");
    EXPECT_EQ(testing::shown_authorization(request), "Token <the token>");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // libcurl can add an `Expect` header to a post by itself, so the test asks that none arrives.
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    ASSERT_TRUE(request.json_body.has_value());
    json body = *request.json_body;
    json& input = body["input"];
    // The token is compared in its replaced form and then removed, so the comparison of the whole
    // body below cannot print it when it fails.
    EXPECT_EQ(testing::shown_secret(input.value("huggingface_access_token", "")), "<the diarisation token>");
    input.erase("huggingface_access_token");

    json expected = {{"version", kVersion},
                     {"input",
                      {{"audio_file", "https://files.example/a.wav"},
                       {"initial_prompt", "Counsel, state your name."},
                       {"language", "en"},
                       {"debug", false},
                       {"diarization", true},
                       {"align_output", true},
                       {"batch_size", 2},
                       {"temperature", 0},
                       {"vad_onset", 0.5},
                       {"vad_offset", 0.363},
                       {"language_detection_min_prob", 0},
                       {"language_detection_max_tries", 5}}}};
    // The first round expects neither key. As the bodies are compared whole, a webhook sent as
    // null would fail there.
    if (!webhook.is_null()) {
      expected["webhook"] = webhook;
      expected["webhook_events_filter"] = {"completed"};
    }
    // Comparing whole bodies also catches a key too many, such as the case metadata finding its
    // way into the request.
    EXPECT_EQ(body, expected);
    // Equality of JSON numbers ignores their kind: the kinds are checked one by one.
    for (const char* key : {"batch_size", "temperature", "language_detection_min_prob", "language_detection_max_tries"})
      EXPECT_TRUE(input[key].is_number_integer()) << key << " is " << input[key].dump();
    // The two fractions must stay floating-point numbers, just as the four counts above must stay
    // integers.
    for (const char* key : {"vad_onset", "vad_offset"})
      EXPECT_TRUE(input[key].is_number_float()) << key << " is " << input[key].dump();
  }
}

// Runs the combinations of given and stored tokens and checks which of them leaves the
// application, both in the header and in the body.
TEST_F(PredictionsTest, CreateTakesTheGivenTokensBeforeTheStoredOnes) {
  struct Case {
    const char* what;
    // False leaves the settings without a row, which is different from a row whose two tokens are
    // unset.
    bool row;
    std::optional<std::string> stored_token;
    std::optional<std::string> stored_hf;
    std::string api_token;
    std::string hf_token;
    std::string sent;  // the Authorization, or "" when no request may go out
    std::string sent_hf;
    std::string error;  // "" for success
  };
  // The table separates three states. A non-empty given token wins, a stored one is used even when
  // it is "", and only an unset one stops the call before it is sent. A missing diarisation token
  // never stops it and shows as "" in the body.
  const std::vector<Case> cases = {
      {"given token wins", true, "r8_stored_elsewhere", kHfToken, kToken, "", "Token <the token>",
       "<the diarisation token>", ""},
      {"stored token", true, kToken, std::nullopt, "", "", "Token <the token>", "", ""},
      {"given token, no settings row", false, std::nullopt, std::nullopt, kToken, kHfToken, "Token <the token>",
       "<the diarisation token>", ""},
      {"given diarisation token wins", true, kToken, "hf_stored_elsewhere", "", kHfToken, "Token <the token>",
       "<the diarisation token>", ""},
      {"stored empty token is sent", true, "", std::nullopt, "", "", "Token <empty>", "",
       std::string("Replicate API error: 401 Unauthorized - ") + kUnauthenticated},
      {"no token at all", true, std::nullopt, kHfToken, "", "", "", "", "Replicate token not configured"},
      {"no settings row, no token", false, std::nullopt, std::nullopt, "", "", "", "",
       "Replicate token not configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The secret store is shared by the cases, so tokens of the previous case must go first, or
    // "no token at all" would still find one.
    ASSERT_TRUE(secrets->remove_all().ok());
    testing::TempHome own_home;  // a database of the case's own, so "no row" holds
    if (c.row) store_tokens(c.stored_token, c.stored_hf);
    const size_t before = standin.requests().size();
    auto result = create(create_args("https://files.example/a.wav", nullptr, c.api_token, c.hf_token));
    EXPECT_EQ(testing::shown_error(result, ""), c.error);
    const auto seen = standin.requests();
    // An empty `sent` means that the call had to fail by itself: the request count must not move,
    // and there is no request to look at further.
    if (c.sent.empty()) {
      EXPECT_EQ(seen.size(), before);
      continue;
    }
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(testing::shown_authorization(seen.back()), c.sent);
    ASSERT_TRUE(seen.back().json_body.has_value());
    // The token in the body is checked apart from the header, because the two fall back
    // independently: a given API token can go with a stored diarisation token.
    EXPECT_EQ(testing::shown_secret((*seen.back().json_body)["input"]["huggingface_access_token"]), c.sent_hf);
  }
}

// Feeds the same body to both commands and compares the record as text, so key order, nulls and
// number formats count.
TEST_F(PredictionsTest, TheRecordKeepsItsKeyOrderWithNullsAndPassesValuesThrough) {
  store_tokens(kToken);
  // Holds each field the record knows, except that the request id comes from the header, plus
  // `logs` and `input`, which must not appear in the result.
  const std::string full =
      R"({"id":"p7","status":"succeeded","output":{"segments":[{"start":0,"end":1.5,"text":" Yes"}],)"
      R"("detected_language":"en"},"error":null,"metrics":{"predict_time":12.5,"total_time":13},)"
      R"("usage":{"total_cost":0.0123,"billing":{"total_cost":1}},"created_at":"2025-01-02T03:04:05.1Z",)"
      R"("started_at":"2025-01-02T03:04:06Z","completed_at":"2025-01-02T03:05:00Z","logs":"...","input":{"x":1}})";
  // Nested objects come back with their keys sorted, "detected_language" before "segments" and
  // "end" before "start", while the outer keys keep the record's order.
  const std::string full_record =
      R"({"id":"p7","status":"succeeded","output":{"detected_language":"en","segments":[{"end":1.5,"start":0,)"
      R"("text":" Yes"}]},"error":null,"metrics":{"predict_time":12.5,"total_time":13},"usage":{"billing":)"
      R"({"total_cost":1},"total_cost":0.0123},"createdAt":"2025-01-02T03:04:05.1Z","startedAt":)"
      R"("2025-01-02T03:04:06Z","completedAt":"2025-01-02T03:05:00Z",)";
  // The seven keys between status and request id when the service sent none of them: present and
  // null, not missing.
  const std::string nulls_after_status =
      R"("output":null,"error":null,"metrics":null,"usage":null,"createdAt":null,"startedAt":null,"completedAt":null,)";
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> header;  // the x-request-id sent, byte for byte
    std::string record;
  };
  // The request id comes from the body if it has a text there, otherwise from the header. A header
  // with a tab is accepted, while one with the byte 0x01 or with bytes past ASCII is dropped,
  // leaving null instead of failing the call.
  const std::vector<Case> cases = {
      {"every key", full, "rid-42", full_record + R"("requestId":"rid-42"})"},
      {"only id and status", R"({"id":"p1","status":"starting"})", std::nullopt,
       R"({"id":"p1","status":"starting",)" + nulls_after_status + R"("requestId":null})"},
      {"requestId of the body wins", R"({"id":"p1","status":"starting","requestId":"req-body"})", "rid-header",
       R"({"id":"p1","status":"starting",)" + nulls_after_status + R"("requestId":"req-body"})"},
      {"a null requestId takes the header", R"({"id":"p1","status":"starting","requestId":null})", "rid-header",
       R"({"id":"p1","status":"starting",)" + nulls_after_status + R"("requestId":"rid-header"})"},
      {"a header with a tab", R"({"id":"p1","status":"starting"})", "rid\tx",
       R"({"id":"p1","status":"starting",)" + nulls_after_status + R"("requestId":"rid\tx"})"},
      {"a header with a byte past ASCII", R"({"id":"p1","status":"starting"})", "rid-caf\xc3\xa9",
       R"({"id":"p1","status":"starting",)" + nulls_after_status + R"("requestId":null})"},
      {"a header with a control byte", R"({"id":"p1","status":"starting"})", "rid\x01",
       R"({"id":"p1","status":"starting",)" + nulls_after_status + R"("requestId":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin.update([&](testing::StandInScript& script) {
      script.send_request_id_header = c.header.has_value();
      script.request_id_header = c.header;
    });
    standin.script(Operation::CreatePrediction, {201, c.body});
    EXPECT_EQ(text(create(create_args("https://files.example/a.wav"))), c.record);
    // The fetch gets the same body with status 200 instead of 201. Both must give the same record,
    // as both count as success.
    standin.script(Operation::GetPrediction, {200, c.body});
    EXPECT_EQ(text(get("p1")), c.record);
  }
}

// Follows one file through upload, creation and polling, with nothing scripted in between, so the
// value returned by each call has to fit the next one.
TEST_F(PredictionsTest, APredictionRunsThroughItsStatusesToTheWordsOfItsUpload) {
  store_tokens(kToken);
  // The words belong to the file name. They come back only if the address returned by the upload
  // reaches the create call unchanged.
  standin.update([](testing::StandInScript& script) { script.words["hearing.wav"] = {"Yes", "Your", "Honor"}; });
  const std::string file = write_file("hearing.wav", "RIFF");
  auto url = call("upload_file_to_replicate", {{"filePath", file}});
  ASSERT_TRUE(url.ok()) << testing::shown_secret(url.error());
  auto made = create(create_args(url->get<std::string>()));
  ASSERT_TRUE(made.ok()) << testing::shown_secret(made.error());
  // A prediction just created has no output yet, and the record says so with null.
  EXPECT_EQ((*made)["status"], "starting");
  EXPECT_EQ((*made)["output"], nullptr);
  const std::string id = (*made)["id"];

  std::vector<std::string> statuses;
  Value last;
  // The create reply took "starting", so the polls see "processing" and "succeeded". The third
  // shows that a finished prediction can be fetched again with the same answer.
  for (int i = 0; i < 3; ++i) {
    auto polled = get(id);
    ASSERT_TRUE(polled.ok()) << testing::shown_secret(polled.error());
    statuses.push_back((*polled)["status"]);
    last = *polled;
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"processing", "succeeded", "succeeded"}));
  std::vector<std::string> words;
  for (const auto& segment : last["output"]["segments"])
    for (const auto& word : segment["words"]) words.push_back(word["word"]);
  EXPECT_EQ(words, (std::vector<std::string>{"Yes", "Your", "Honor"}));
  EXPECT_EQ(last["output"]["detected_language"], "en");
  // 12.5 and 13 must keep their kinds on the way through: the whole number may not turn into 13.0.
  EXPECT_TRUE(last["metrics"]["predict_time"].is_number_float());
  EXPECT_TRUE(last["metrics"]["total_time"].is_number_integer());
  EXPECT_EQ(last["usage"]["total_cost"], 0.0123);
  EXPECT_TRUE(last["completedAt"].is_string());
  EXPECT_THAT(last["requestId"].get<std::string>(), StartsWith("rid-"));

  const auto seen = standin.requests();
  // One upload, one creation and three polls. The polls are therefore at positions 2 to 4.
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].target, "/v1/predictions/" + id);
    EXPECT_EQ(testing::shown_authorization(seen[i]), "Token <the token>");
    // A fetch has no body, so it must not announce a content type either.
    EXPECT_EQ(seen[i].header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen[i].body_size, 0u);
  }
}

// A prediction that failed or was cancelled is still a successful fetch: the command returns the
// record, and the page finds the reason in its `error`.
TEST_F(PredictionsTest, FailedAndCanceledPredictionsCarryTheServicesError) {
  store_tokens(kToken);
  struct Case {
    std::string final_status;
    std::optional<std::string> error;
    std::string shown;
  };
  // The second case has no error text, so the record shows null there and does not invent a
  // message.
  const std::vector<Case> cases = {
      {"failed", "CUDA out of memory", R"("CUDA out of memory")"},
      {"canceled", std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_status);
    standin.update([&](testing::StandInScript& script) {
      // The create reply takes "starting", which leaves the final status for the single fetch
      // below.
      script.statuses = {"starting", c.final_status};
      script.final_error = c.error;
      script.metrics.reset();
      script.usage.reset();
    });
    auto polled = get(created_id());
    ASSERT_TRUE(polled.ok()) << testing::shown_secret(polled.error());
    EXPECT_EQ((*polled)["status"], c.final_status);
    EXPECT_EQ((*polled)["error"].dump(), c.shown);
    EXPECT_EQ((*polled)["output"], nullptr);
    EXPECT_EQ((*polled)["metrics"], nullptr);
    EXPECT_EQ((*polled)["usage"], nullptr);
  }
}

// Runs two tables of bad replies through both commands. Error statuses carry the command's own
// prefix, while replies that cannot be read have the same text for both.
TEST_F(PredictionsTest, TheServicesFailuresReachThePageInTheirTexts) {
  store_tokens(kToken);
  struct Case {
    testing::ScriptedReply reply;
    std::string error;  // after the command's own prefix for error statuses
    // Set where the text goes on with wording of the JSON parser or of libcurl.
    bool prefix = false;
  };
  // The status decides even when the body is broken: a cut 502 keeps its status and shows an empty
  // body. A byte that is not valid UTF-8, here 0xff, is replaced by U+FFFD (ef bf bd), so the text
  // can still be sent on as JSON.
  const std::vector<Case> cases = {
      {{404, R"({"detail":"Not found."})"}, R"(404 Not Found - {"detail":"Not found."})"},
      {{429, "slow down"}, "429 Too Many Requests - slow down"},
      {{500, "oops"}, "500 Internal Server Error - oops"},
      {{502, "<html>bad gateway</html>"}, "502 Bad Gateway - <html>bad gateway</html>"},
      {{503, ""}, "503 Service Unavailable - "},
      {{504, "upstream timed out"}, "504 Gateway Timeout - upstream timed out"},
      {{502, "a body that breaks off", Fault::CutBody}, "502 Bad Gateway - "},
      {{500, "bad \xff byte"}, "500 Internal Server Error - bad \xef\xbf\xbd byte"},
  };
  // All of these come with a success status, so the failure lies in the body: a missing or
  // repeated key, a wrong kind, text that is not JSON, or a transfer that ended early.
  const std::vector<Case> malformed = {
      {{0, "", Fault::NoId}, "Invalid JSON: missing field `id`"},
      {{0, "", Fault::NoStatus}, "Invalid JSON: missing field `status`"},
      {{0, "", Fault::ErrorNumber}, "Invalid JSON: invalid type: integer `42`, expected a string"},
      {{0, "", Fault::TimestampNumber}, "Invalid JSON: invalid type: integer `1700000000`, expected a string"},
      {{0, "", Fault::NotJson}, "Invalid JSON: parse error at line 1, column 1", true},
      {{0, "", Fault::CutBody}, "Invalid JSON: transfer closed with", true},
      {{200, R"({"id":7,"status":"starting"})"}, "Invalid JSON: invalid type: integer `7`, expected a string"},
      {{200, R"({"id":"p1","status":"starting","requestId":5})"},
       "Invalid JSON: invalid type: integer `5`, expected a string"},
      {{200, R"({"id":"p1","id":"p2","status":"starting"})"}, "Invalid JSON: duplicate field `id`"},
      {{200, R"("starting")"}, "Invalid JSON: invalid type: string \"starting\", expected struct ReplicatePrediction"},
  };
  const std::string id = created_id();
  struct Command {
    Operation operation;
    std::string prefix;
    std::function<CommandResult()> run;
  };
  const std::vector<Command> commands = {
      {Operation::CreatePrediction, "Replicate API error: ", [&] { return create(create_args("https://f/a.wav")); }},
      {Operation::GetPrediction, "Prediction fetch failed: ", [&] { return get(id); }},
  };
  for (const auto& command : commands) {
    for (const auto* list : {&cases, &malformed}) {
      for (const auto& c : *list) {
        // The table an entry comes from decides on the prefix: "slow down" with 429 becomes
        // "Replicate API error: 429 Too Many Requests - slow down" for the create command.
        const std::string expected = list == &cases ? command.prefix + c.error : c.error;
        SCOPED_TRACE(expected);
        // Scripted anew for each run, as a scripted reply answers one request only.
        standin.script(command.operation, c.reply);
        auto result = command.run();
        const std::string error = testing::shown_error(result, "no error");
        if (c.prefix)
          EXPECT_THAT(error, StartsWith(expected));
        else
          EXPECT_EQ(error, expected);
      }
    }
  }

  // A token the service refuses, and an identifier it does not know.
  store_tokens("r8_revoked_token");
  EXPECT_EQ(error_of("create_replicate_prediction", create_args("https://f/a.wav")),
            std::string("Replicate API error: 401 Unauthorized - ") + kUnauthenticated);
  EXPECT_EQ(error_of("get_replicate_prediction", {{"predictionId", id}}),
            std::string("Prediction fetch failed: 401 Unauthorized - ") + kUnauthenticated);
  // The good token must be back first, or the unknown id would be answered with 401 and the 404
  // would never show.
  store_tokens(kToken);
  EXPECT_EQ(error_of("get_replicate_prediction", {{"predictionId", "p404"}}),
            R"(Prediction fetch failed: 404 Not Found - {"detail":"Not found."})");
}

TEST_F(PredictionsTest, GetRefusesIdentifiersOutsideTheRuleBeforeAnything) {
  store_tokens(kToken);
  testing::LogCapture logs;
  // Each id breaks the rule in its own way: empty, a path step, a query, a fragment, an escaped
  // slash, a blank, a dot, a line break, a letter past ASCII, or the look of another host.
  for (const std::string id : {"", "..", "../files", "p1/cancel", "p1?x=1", "p1#x", "p%2F1", "p 1", "p.1", "p\n1",
                               "\xc3\xbc", "//evil.example/x", "@evil.example"}) {
    const std::string error = error_of("get_replicate_prediction", {{"predictionId", id}});
    EXPECT_THAT(error, StartsWith("Invalid prediction id \"")) << id;
    EXPECT_THAT(error, HasSubstr(": only letters, digits, \"_\" and \"-\" are allowed")) << id;
  }
  // The loop checks the two ends of the text. This pins the whole of it once, with the refused id
  // in quotes.
  EXPECT_EQ(error_of("get_replicate_prediction", {{"predictionId", "../files"}}),
            R"(Invalid prediction id "../files": only letters, digits, "_" and "-" are allowed)");
  // Holds for all ids above together: not one of them led to a request or to a log line from this
  // folder.
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_TRUE(testing::lines_of_this_folder(logs).empty());
}

// The fetch takes no token as an argument, so an unset stored one ends the call. An empty one is
// sent, as with the create command.
TEST_F(PredictionsTest, GetUsesTheStoredTokenOnly) {
  struct Case {
    const char* what;
    bool row;
    std::optional<std::string> token;
    std::string error;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"no settings row", false, std::nullopt, "Replicate token not configured", ""},
      {"no token", true, std::nullopt, "Replicate token not configured", ""},
      {"an empty token", true, "",
       std::string("Prediction fetch failed: 401 Unauthorized - ") + kUnauthenticated, "Token <empty>"},
      {"the token", true, kToken, "", "Token <the token>"},
  };
  // The prediction is created while a token is stored, because the cases then clear the store and
  // some put nothing back.
  store_tokens(kToken);
  const std::string id = created_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(secrets->remove_all().ok());
    // A home of its own for each case gives it a database without the settings row of the case
    // before.
    testing::TempHome own_home;
    if (c.row) store_tokens(c.token);
    const size_t before = standin.requests().size();
    auto result = get(id);
    EXPECT_EQ(testing::shown_error(result, ""), c.error);
    const auto seen = standin.requests();
    if (c.sent.empty()) {
      EXPECT_EQ(seen.size(), before);
    } else {
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(testing::shown_authorization(seen.back()), c.sent);
    }
  }
}

TEST_F(PredictionsTest, LogsOneLinePerCall) {
  store_tokens(kToken);
  // Created before the capture begins, so its own log line is not counted below.
  const std::string id = created_id();
  testing::LogCapture logs;
  ASSERT_TRUE(create(create_args("https://files.example/b.wav")).ok());
  ASSERT_TRUE(get(id).ok());
  // The comparison takes in the whole list: one line for each command, in the order of the calls,
  // and no line for the reply.
  EXPECT_EQ(testing::lines_of_this_folder(logs),
            (std::vector<std::string>{"info Creating Replicate prediction for: https://files.example/b.wav",
                                      "info Getting Replicate prediction: " + id}));
}

// Covers a connection that is refused and one that is accepted but stays quiet. Both must come
// back as "HTTP error: " followed by libcurl's text.
TEST_F(PredictionsTest, TransportFailuresAreHttpErrors) {
  store_tokens(kToken);
  const std::string id = created_id();
  {
    testing::RefusingPort refusing;
    bind(*secrets, {refusing.base_url(), HttpLimits{}});
    // Both calls are made while the list is built, with the refusing port still open in this
    // scope.
    for (const std::string& error : {error_of("create_replicate_prediction", create_args("https://f/a.wav")),
                                     error_of("get_replicate_prediction", {{"predictionId", id}})}) {
      EXPECT_THAT(error, StartsWith("HTTP error: Failed to connect to 127.0.0.1 port "));
      EXPECT_THAT(error, HasSubstr("Couldn't connect to server"));
    }
  }
  HttpLimits limits;
  // Sets the time a transfer may go without data to one second, so the test does not wait for the
  // default.
  limits.low_speed_time = std::chrono::seconds(1);
  bind(*secrets, {standin.base_url(), limits});
  // The reply is held back for ten minutes, far longer than the limit of one second, so only the
  // limit can end the call.
  standin.script(Operation::CreatePrediction, {0, "", Fault::None, std::chrono::minutes(10)});
  standin.script(Operation::GetPrediction, {0, "", Fault::None, std::chrono::minutes(10)});
  EXPECT_THAT(error_of("create_replicate_prediction", create_args("https://f/a.wav")),
              StartsWith("HTTP error: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"));
  EXPECT_THAT(error_of("get_replicate_prediction", {{"predictionId", id}}),
              StartsWith("HTTP error: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"));
}

// A call that waits for its reply must notice the shutdown by itself, because the reply is ten
// minutes away.
TEST_F(PredictionsTest, ClosingTheApplicationEndsAWaitingCall) {
  store_tokens(kToken);
  standin.script(Operation::CreatePrediction, {0, "", Fault::None, std::chrono::minutes(10)});
  // The call blocks until it is cancelled, so it needs its own thread. `std::launch::async` makes
  // sure it gets one and does not merely start at `get()`.
  auto answer = std::async(std::launch::async, [&] { return create(create_args("https://f/a.wav")); });
  // Cancelling before the request has arrived would test a call that had not yet begun to wait for
  // its reply.
  ASSERT_TRUE(standin.wait_for_requests(1, std::chrono::seconds(30)));
  services.stopping.cancel();
  auto result = answer.get();
  EXPECT_EQ(testing::shown_error(result, "no error"), "HTTP error: the application is shutting down");
}

TEST_F(PredictionsTest, NoTokenReachesALogLineOrAnErrorText) {
  store_tokens(kToken, kHfToken);
  testing::LogCapture logs;
  std::vector<std::string> errors;
  // Keeps failures only. The first upload succeeds and adds nothing, so six calls leave five
  // errors, and the positions checked below follow that.
  const auto keep = [&](const CommandResult& result) {
    if (!result.ok()) errors.push_back(result.error());
  };
  // A service that echoes what it was sent, tokens included.
  const std::string echo = std::string("bad input: token ") + kToken + ", huggingface_access_token " + kHfToken;
  keep(call("upload_file_to_replicate", {{"filePath", write_file("a.wav", "a")}}));
  standin.script(Operation::Upload, {400, echo});
  keep(call("upload_file_to_replicate", {{"filePath", write_file("a.wav", "a")}}));
  standin.script(Operation::CreatePrediction, {422, echo});
  keep(create(create_args("https://f/a.wav")));
  standin.script(Operation::CreatePrediction, {422, echo});
  // The same echo with the diarisation token given as an argument, which must be masked just like
  // a stored one.
  keep(create(create_args("https://f/a.wav", nullptr, "", kHfToken)));
  // Both scripted create replies are used up by now, so this one is answered normally.
  const std::string id = created_id();
  standin.script(Operation::GetPrediction, {500, echo});
  keep(get(id));
  keep(get("p-unknown"));

  // An ASSERT, as the lines after it index into the list and must not run when an error is
  // missing.
  ASSERT_EQ(errors.size(), 5u);
  const std::string masked = "bad input: token ***, huggingface_access_token ***";
  EXPECT_EQ(testing::shown_secret(errors[0]), "File upload failed: 400 Bad Request - " + masked);
  EXPECT_EQ(testing::shown_secret(errors[1]), "Replicate API error: 422 Unprocessable Entity - " + masked);
  EXPECT_EQ(testing::shown_secret(errors[2]), "Replicate API error: 422 Unprocessable Entity - " + masked);
  EXPECT_EQ(testing::shown_secret(errors[3]), "Prediction fetch failed: 500 Internal Server Error - " + masked);
  // Goes over all five errors, including the unknown id's, whose text is not compared above.
  for (const auto& error : errors) {
    EXPECT_EQ(error.find(kToken), std::string::npos) << testing::shown_secret(error);
    EXPECT_EQ(error.find(kHfToken), std::string::npos) << testing::shown_secret(error);
  }
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << testing::shown_secret(line);
    EXPECT_EQ(line.find(kHfToken), std::string::npos) << testing::shown_secret(line);
  }
  // Without this the loop before it would also pass if nothing had been captured.
  EXPECT_FALSE(logs.lines().empty());
}

// The start of a text, enough to tell what a call answered.
std::string brief(const std::string& text) { return text.substr(0, 200); }

// Each reply breaks one limit, in size or in time, and the error must name that limit for the
// create and the fetch command alike.
TEST_F(PredictionsTest, AHostileServiceEndsEachCallWithTheLimitItPassed) {
  store_tokens(kToken);
  testing::HostileReply trickle, silent;
  trickle.kind = testing::HostileReply::Kind::Trickle;
  silent.kind = testing::HostileReply::Kind::Silent;
  const std::pair<const char*, json> calls[] = {
      {"create_replicate_prediction", create_args("https://f/a.wav")},
      {"get_replicate_prediction", {{"predictionId", "p1"}}},
  };
  // The size is one byte over the limit: 64 × 1,048,576 + 1 = 67,108,865 bytes. The other two
  // never complete in time, one sending too slowly and one not at all.
  const std::tuple<const char*, testing::HostileReply, std::string> cases[] = {
      {"a prediction past 64 MB", testing::json_of_size((size_t(64) << 20) + 1, R"({"id":"p1","status":"succeeded",)"),
       "HTTP error: the reply exceeded 64 MB"},
      {"a reply trickled a byte at a time", trickle, "HTTP error: the request timed out after 1 s"},
      {"no reply", silent, "HTTP error: the request timed out after 1 s"},
  };
  for (const auto& [what, reply, error] : cases) {
    testing::HostileServer server(reply);
    // The limits are picked to fit the reply, which is how the two slow ones can end after one
    // second.
    bind(*secrets, {server.origin(), limits_for(reply)});
    // Cut by `brief`, so a mismatch does not print a prediction of 64 MB.
    for (const auto& [name, args] : calls) EXPECT_EQ(brief(error_within(name, args, server)), error) << name << ", " << what;
  }
}

TEST_F(PredictionsTest, TheTokenNeverGoesOverPlainHttpToAHostOtherThanThisMachine) {
  store_tokens(kToken);
  // `other` stands for the host elsewhere that libcurl would connect to.
  testing::HostileServer named, other;
  const std::string o = std::to_string(other.port());
  const std::string bases[] = {"http://127.0.0.1:" + std::to_string(named.port()) + "\\@0.0.0.0:" + o,
                               "http://[::1]@0.0.0.0:" + o};
  for (const auto& base : bases) {
    bind(*secrets, {base, HttpLimits{}});
    // Both commands put the token into a header, so both have to refuse such an address before
    // they connect.
    for (const auto& [name, args] : {std::pair<const char*, json>{"create_replicate_prediction", create_args("https://f/a.wav")},
                                     {"get_replicate_prediction", {{"predictionId", "p1"}}}})
      EXPECT_EQ(brief(error_within(name, args, other)),
                "HTTP error: the token is only sent over HTTPS or to this machine, not over plain HTTP")
          << name << " to " << base;
  }
  // Asked for first, so that a failure says plainly that the token was sent. The two checks after
  // it are stricter and allow no request at all, on either server.
  EXPECT_EQ(other.requests_holding(kToken), 0u) << "the token reached the other host";
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(named.requests().empty());
}

}  // namespace
}  // namespace kiv
