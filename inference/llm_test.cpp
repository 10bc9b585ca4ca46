// run_replicate_llm through the dispatcher, against the stand-in, with the
// polls' clock and waits replaced so that the five-minute deadline passes at
// once: the create request, the joined completion, the record in its key
// order, the passing poll fault, every failure text, the refused model and
// identifier, and no token in any log line or error text.

#include "inference/llm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "testing/fixtures/inference_test_fixture.h"
#include "testing/fixtures/log_capture.h"

namespace kiv {
namespace {

using testing::kToken;
using testing::Operation;
using Fault = testing::ScriptedReply::Fault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Time that moves only when the run waits; each wait is noted.
class FakePollClock {
 public:
  // Both callables capture `this`, so the fake must outlive each config built from it. The lock
  // lets them run on another thread than the test's.
  PollClock clock() {
    return {[this] {
              std::lock_guard lock(mutex_);
              return std::chrono::steady_clock::time_point(now_);
            },
            [this](std::chrono::milliseconds duration, const CancelToken&) {
              // The wait returns at once and moves the clock on by what was asked, so 300 waits of
              // 1000 ms bring the run to its deadline without real time passing. The cancel token
              // is ignored, so this clock cannot show how a cancelled wait behaves.
              std::lock_guard lock(mutex_);
              now_ += duration;
              waits_.push_back(duration.count());
            }};
  }
  // Returns a copy taken under the lock, so a test compares a list that later waits cannot change.
  std::vector<int64_t> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  // The start is 1000 s, not zero. A run that took the clock's reading for the elapsed time,
  // instead of subtracting its own start, would already be past 300 s at its first look.
  std::chrono::milliseconds now_{1'000'000};
  std::vector<int64_t> waits_;
};

class LlmTest : public testing::InferenceTest {
 protected:
  LlmTest() { bind(*secrets, config_with(standin.base_url())); }

  // Each config gets new callables over the same `fake`, so the time and the noted waits add up
  // across the runs of one test.
  InferenceConfig config_with(const std::string& base_url) { return {base_url, HttpLimits{}, fake.clock()}; }

  // A null model travels as a null `modelVersion` and selects the default model. An empty string
  // is a given model and is refused, as the table of failures below checks.
  CommandResult run(json model = nullptr, std::string system_prompt = "You format transcripts.",
                    std::string user_text = "Q. Where were you? A. Home.") {
    return call("run_replicate_llm",
                {{"systemPrompt", std::move(system_prompt)}, {"userText", std::move(user_text)},
                 {"modelVersion", std::move(model)}});
  }
  // Shows each request as method and path in order of arrival, so one comparison covers the create
  // call, the number of polls and the id they ask for.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : standin.requests()) out.push_back(request.method + " " + request.target);
    return out;
  }

  FakePollClock fake;
};

TEST_F(LlmTest, CreatesOnTheModelPathPollsEachSecondAndJoinsTheTextsOfAList) {
  store_tokens(kToken);
  standin.update([](testing::StandInScript& script) {
    // Only the strings of the list count, and they are joined without a separator: "Q. Where" + "
    // were you?" + "\nA. Home.". The number, the null and the object are passed over without
    // failing the run.
    script.llm_output = json::array({"Q. Where", 7, " were you?", nullptr, {{"t", 1}}, "\nA. Home."});
  });
  testing::LogCapture logs;
  auto result = run();
  ASSERT_TRUE(result.ok()) << testing::shown_error(result, "");

  EXPECT_THAT(targets(), ElementsAre("POST /v1/models/meta/meta-llama-3-70b-instruct/predictions",
                                     "GET /v1/predictions/p1", "GET /v1/predictions/p1"));
  const auto create = standin.requests().front();
  EXPECT_EQ(testing::shown_authorization(create), "Token <the token>");
  EXPECT_EQ(create.header("Content-Type"), "application/json");
  ASSERT_TRUE(create.json_body);
  const json& body = *create.json_body;
  EXPECT_EQ(body, json::parse(R"({"input":{"prompt":"Q. Where were you? A. Home.",)"
                              R"("system_prompt":"You format transcripts.","max_tokens":16384,)"
                              R"("temperature":0.1,"top_p":0.9}})"));
  // Equality of JSON numbers ignores their kind.
  EXPECT_TRUE(body["input"]["max_tokens"].is_number_integer());
  EXPECT_EQ(testing::shown_authorization(standin.requests().back()), "Token <the token>");
  // Two polls, two waits: the run waits before the first poll too, not just between polls.
  EXPECT_EQ(fake.waits(), (std::vector<int64_t>{1000, 1000}));

  // The stand-in numbers ids and headers from one counter: p1, then the
  // create reply's header rid-2; the polls' headers come later.
  Value expected = *result;
  // The timestamps differ from run to run, so each is checked to be a string and then replaced by
  // a fixed "t". That lets the whole record be compared as one text.
  for (const char* key : {"predictionCreatedAt", "predictionStartedAt", "predictionCompletedAt"}) {
    EXPECT_TRUE(expected[key].is_string()) << key;
    expected[key] = "t";
  }
  // Comparing the dumped text pins the order of the eleven keys and shows that the absent error is
  // written as null rather than left out.
  EXPECT_EQ(expected.dump(),
            R"({"text":"Q. Where were you?\nA. Home.","predictionId":"p1",)"
            R"("metrics":{"predict_time":12.5,"total_time":13},"usage":{"total_cost":0.0123},)"
            R"("predictionStatus":"succeeded","predictionCreatedAt":"t","predictionStartedAt":"t",)"
            R"("predictionCompletedAt":"t","predictionError":null,"requestId":"rid-2",)"
            R"("model":"meta/meta-llama-3-70b-instruct"})");
  // The input count covers the user text alone: "Q. Where were you? A. Home." has 27 characters,
  // and the 23 of the system prompt are not added. The joined output happens to have 27 as well.
  EXPECT_THAT(testing::lines_of_this_folder(logs),
              ElementsAre("info [run_replicate_llm] Creating LLM prediction via model "
                          "meta/meta-llama-3-70b-instruct (27 chars of input)",
                          "info [run_replicate_llm] Prediction created: p1",
                          "info [run_replicate_llm] Prediction succeeded (27 chars)"));
  for (const auto& line : logs.lines()) EXPECT_THAT(line, Not(HasSubstr(kToken)));
}

TEST_F(LlmTest, APollAnsweredWithAnErrorStatusIsFollowedByAnotherASecondLater) {
  store_tokens(kToken);
  standin.update([](testing::StandInScript& script) {
    // The blanks and the line break at the ends are there to show that a single string is not
    // trimmed.
    script.llm_output = "  Q. Yes.\n";
    script.usage.reset();
    script.metrics.reset();
    script.send_request_id_header = false;
  });
  standin.script(Operation::GetPrediction, {500, R"({"detail":"upstream busy"})"});
  auto result = run("meta/meta-llama-3.1-405b-instruct");
  ASSERT_TRUE(result.ok()) << testing::shown_error(result, "");
  EXPECT_THAT(targets(), ElementsAre("POST /v1/models/meta/meta-llama-3.1-405b-instruct/predictions",
                                     "GET /v1/predictions/p1", "GET /v1/predictions/p1", "GET /v1/predictions/p1"));
  EXPECT_EQ(fake.waits(), (std::vector<int64_t>{1000, 1000, 1000}));
  EXPECT_EQ((*result)["text"], "  Q. Yes.\n");  // a text output comes back untouched
  EXPECT_EQ((*result)["model"], "meta/meta-llama-3.1-405b-instruct");
  // The script dropped the metrics, the usage and the request id header, and the run had no error.
  // All four must come back as null.
  for (const char* key : {"metrics", "usage", "requestId", "predictionError"})
    EXPECT_TRUE((*result)[key].is_null()) << key;
}

TEST_F(LlmTest, APredictionThatNeverEndsFailsAtTheDeadlineAfterItsLastPollAt300Seconds) {
  store_tokens(kToken);
  standin.update([](testing::StandInScript& script) { script.statuses = {"processing"}; });
  EXPECT_EQ(testing::shown_error(run(), "no error"), "LLM prediction timed out after 5 minutes");
  const auto waits = fake.waits();
  // 300 waits of 1000 ms reach exactly 300 s, and the poll at that moment is still made. A 301st
  // wait would lead past the deadline, so the run ends before it.
  EXPECT_EQ(waits.size(), 300u);
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 1000), 300);
  EXPECT_EQ(standin.requests().size(), 301u);  // the create and one poll after each wait
}

TEST_F(LlmTest, EachFailureEndsTheRunWithItsTextAndNoToken) {
  // One failure: how the service is scripted, the model asked for, the text expected, and how many
  // requests may have gone out by then.
  struct Case {
    const char* what;
    std::function<void(testing::InferenceStandIn&)> script;
    json model;
    std::string error;  // a prefix when `prefix_only`
    // 0 means refused before sending, 1 that the create call failed, 2 that the first poll ended
    // the run, and 3 that the prediction finished normally at the second poll but its output was
    // unusable.
    size_t requests;
    bool prefix_only = false;
  };
  // The reply repeats the token, so the expected text can show that it is masked as *** on its way
  // into the error.
  const std::string token_echo = std::string(R"({"detail":"token )") + kToken + R"( is not allowed"})";
  // The returned function runs after this one has ended, so it holds copies of the statuses and
  // the error. `reply` and `output` below do the same with their arguments.
  const auto statuses = [](std::vector<std::string> s, std::optional<std::string> error = std::nullopt) {
    return [s, error](testing::InferenceStandIn& standin) {
      standin.update([&](testing::StandInScript& script) {
        script.statuses = s;
        script.final_error = error;
      });
    };
  };
  const auto reply = [](Operation operation, testing::ScriptedReply scripted) {
    return [operation, scripted](testing::InferenceStandIn& standin) { standin.script(operation, scripted); };
  };
  const auto output = [](json value) {
    return [value](testing::InferenceStandIn& standin) {
      standin.update([&](testing::StandInScript& script) { script.llm_output = value; });
    };
  };
  // The shared end of the refusal texts for a model. Each case puts the refused name, in quotes,
  // in front of it.
  const std::string invalid_model = ": expected owner/name of letters, digits, \"_\" and \"-\" (and \".\" within the name)";
  // With the statuses {"starting", "failed"} the create reply carries the first and the first poll
  // the second, which makes two requests. The ids and models at fault are refused before a request
  // carries them, so "../files" stops after the create call and "meta/.." before it.
  const std::vector<Case> cases = {
      {"failed without an error", statuses({"starting", "failed"}), nullptr, "LLM prediction failed: Unknown error", 2},
      {"canceled with an error", statuses({"processing", "canceled"}, "stopped by " + std::string(kToken)), nullptr,
       "LLM prediction canceled: stopped by ***", 2},
      {"create answered 422", reply(Operation::CreateModelPrediction, {422, token_echo}), nullptr,
       R"(Replicate API error (422 Unprocessable Entity): {"detail":"token *** is not allowed"})", 1},
      {"create not JSON", reply(Operation::CreateModelPrediction, {0, "", Fault::NotJson}), nullptr,
       "Invalid JSON from create: ", 1, true},
      {"create cut short", reply(Operation::CreateModelPrediction, {0, "", Fault::CutBody}), nullptr,
       "Invalid JSON from create: ", 1, true},
      {"create without id", reply(Operation::CreateModelPrediction, {0, "", Fault::NoId}), nullptr,
       "No prediction id in response", 1},
      {"create with a numeric id", reply(Operation::CreateModelPrediction, {201, R"({"id":7,"status":"starting"})"}),
       nullptr, "No prediction id in response", 1},
      {"an id that would leave the path",
       reply(Operation::CreateModelPrediction, {201, R"({"id":"../files","status":"starting"})"}), nullptr,
       R"(Invalid prediction id "../files": only letters, digits, "_" and "-" are allowed)", 1},
      {"poll not JSON", reply(Operation::GetPrediction, {0, "", Fault::NotJson}), nullptr, "Poll JSON error: ", 2,
       true},
      {"output an object", output({{"text", "Q. Yes."}}), nullptr, "Unexpected output format from LLM", 3},
      {"output a number", output(3), nullptr, "Unexpected output format from LLM", 3},
      {"output null", output(nullptr), nullptr, "Unexpected output format from LLM", 3},
      {"model with a dot segment", {}, "meta/..", "Invalid model \"meta/..\"" + invalid_model, 0},
      {"model of one segment", {}, "llama", "Invalid model \"llama\"" + invalid_model, 0},
      {"model of three segments", {}, "a/b/c", "Invalid model \"a/b/c\"" + invalid_model, 0},
      {"model with a query", {}, "meta/llama?x=1", "Invalid model \"meta/llama?x=1\"" + invalid_model, 0},
      {"empty model", {}, "", "Invalid model \"\"" + invalid_model, 0},
  };
  store_tokens(kToken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::InferenceStandIn own(accepting_the_token());
    bind(*secrets, config_with(own.base_url()));
    if (c.script) c.script(own);
    testing::LogCapture logs;
    const std::string error = testing::shown_error(run(c.model), "no error");
    // Where the text goes on with a parser's or the transport's own wording, only the part written
    // by the run is compared.
    if (c.prefix_only)
      EXPECT_THAT(error, ::testing::StartsWith(c.error));
    else
      EXPECT_EQ(error, c.error);
    EXPECT_EQ(own.requests().size(), c.requests);
    for (const auto& line : logs.lines()) EXPECT_THAT(line, Not(HasSubstr(kToken)));
  }
}

TEST_F(LlmTest, WithoutATokenOrAServiceTheRunFailsClearly) {
  // No settings row, then a row without a token: nothing is sent.
  EXPECT_EQ(testing::shown_error(run(), "no error"),
            "Replicate token not configured. Add one in Settings → API Tokens.");
  // Now a settings row exists but its token is unset, which must read the same as having no row at
  // all.
  store_tokens(std::nullopt);
  EXPECT_EQ(testing::shown_error(run(), "no error"),
            "Replicate token not configured. Add one in Settings → API Tokens.");
  EXPECT_TRUE(standin.requests().empty());

  // A stored empty token is sent, and the service refuses it.
  store_tokens("");
  // Empty is not the same as unset: the stored "" passes the token check and goes out, so the
  // failure comes from the service's 401 and not from the run itself.
  EXPECT_THAT(testing::shown_error(run(), "no error"), ::testing::StartsWith("Replicate API error (401 Unauthorized): "));
  ASSERT_FALSE(standin.requests().empty());
  EXPECT_EQ(testing::shown_authorization(standin.requests().back()), "Token <empty>");

  // A service that cannot be reached ends the call instead of leaving it hanging.
  store_tokens(kToken);
  testing::RefusingPort refusing;
  bind(*secrets, config_with(refusing.base_url()));
  EXPECT_THAT(testing::shown_error(run(), "no error"), ::testing::StartsWith("HTTP error creating prediction: "));

  // A service that goes away while the run polls: its last answer (503) is
  // passed over, the poll after it cannot connect.
  testing::InferenceStandIn leaving(accepting_the_token(), testing::StandInLimits{1});
  bind(*secrets, config_with(leaving.base_url()));
  EXPECT_THAT(testing::shown_error(run(), "no error"), ::testing::StartsWith("Poll HTTP error: "));
}

// Replies that are too large, too slow or missing must end the run with the limit's own text, and
// the prefix must tell whether the create call or a poll was under way.
TEST_F(LlmTest, AHostileServiceEndsTheRunWithTheLimitItPassed) {
  store_tokens(kToken);
  // A short, valid create reply, which lets the run get as far as polling in the cases that
  // misbehave there.
  const auto created = testing::json_of_size(64, R"({"id":"p1","status":"starting",)");
  // One byte over the limit: 16 × 1,048,576 + 1 = 16,777,217 bytes.
  const auto oversized = testing::json_of_size((size_t(16) << 20) + 1, R"({"id":"p1","status":"succeeded",)");
  testing::HostileReply trickle, silent;
  trickle.kind = testing::HostileReply::Kind::Trickle;
  silent.kind = testing::HostileReply::Kind::Silent;
  struct Case {
    const char* what;
    std::optional<testing::HostileReply> create;  // unset: the create misbehaves too
    testing::HostileReply reply;
    std::string error;
  };
  const Case cases[] = {
      {"a create reply past 16 MB", std::nullopt, oversized,
       "HTTP error creating prediction: the reply exceeded 16 MB"},
      {"a poll reply past 16 MB", created, oversized, "Poll HTTP error: the reply exceeded 16 MB"},
      {"a create reply trickled", std::nullopt, trickle,
       "HTTP error creating prediction: the request timed out after 1 s"},
      {"a poll that gets no reply", created, silent, "Poll HTTP error: the request timed out after 1 s"},
  };
  for (const auto& c : cases) {
    testing::HostileServer server(c.reply);
    // The first request gets this good reply and the following ones get `c.reply`. Without it the
    // create call already meets the misbehaviour.
    if (c.create) server.answer_once(*c.create);
    // The fake clock makes the second before a poll pass at once, so a timeout seen here comes
    // from the HTTP limits and not from the run's deadline.
    bind(*secrets, {server.origin(), limits_for(c.reply), fake.clock()});
    const std::string error = error_within(
        "run_replicate_llm", {{"systemPrompt", "s"}, {"userText", "u"}, {"modelVersion", nullptr}}, server);
    // The text is cut to 200 characters so that a mismatch cannot print a reply of megabytes.
    EXPECT_EQ(error.substr(0, 200), c.error) << c.what;
  }
}

TEST_F(LlmTest, TheTokenNeverGoesOverPlainHttpToAHostOtherThanThisMachine) {
  store_tokens(kToken);
  testing::HostileServer named, other;
  const std::string o = std::to_string(other.port());
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(named.port()) + "\\@0.0.0.0:" + o,
                                  "http://[::1]@0.0.0.0:" + o}) {
    bind(*secrets, config_with(base));
    EXPECT_EQ(error_within("run_replicate_llm", {{"systemPrompt", "s"}, {"userText", "u"}, {"modelVersion", nullptr}},
                           other),
              "HTTP error creating prediction: the token is only sent over HTTPS or to this machine, not over plain "
              "HTTP")
        << base;
  }
  // Both servers must stay without a request: the run refuses before it connects, rather than
  // sending the call without its token.
  EXPECT_TRUE(other.requests().empty()) << "the prompt and the token reached the other host";
  EXPECT_TRUE(named.requests().empty());
}

}  // namespace
}  // namespace kiv
