// The pieces every call of the inference service shares: reason phrases,
// the x-request-id rule, the base URL from the environment, the identifiers
// a path may hold, the Authorization header, and the client's behaviour on
// the wire against the stand-in.

#include "inference/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "inference/service.h"
#include "testing/inference_standin.h"

namespace kiv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(StatusText, GivesTheCodeWithItsStandardReasonPhrase) {
  // The last two rows are codes without a standard reason phrase: 299 and 599 must come out as
  // bare digits, with no trailing space.
  const std::vector<std::pair<long, std::string>> cases = {
      {200, "200 OK"},
      {201, "201 Created"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {422, "422 Unprocessable Entity"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      {299, "299"},
      {599, "599"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text) << status;
}

TEST(HeaderText, KeepsVisibleAsciiAndTabsOnly) {
  // An empty value is valid text and stays distinct from nullopt. The literal "a\x01" "b" is split
  // because the hex escape would otherwise take the b as a further digit, and the NUL case passes
  // its length, since a plain C string would end after the "a".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"rid-0123", "rid-0123"},
      {"a\tb", "a\tb"},
      {"with space", "with space"},
      {"~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", "~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}"},
      {"", ""},
      {"caf\xc3\xa9", std::nullopt},
      {"\x80", std::nullopt},
      {"a\x01" "b", std::nullopt},
      {"a\x7f", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(header_text(raw), text) << ::testing::PrintToString(raw);
}

TEST(InferenceBaseUrl, ComesFromTheVariableWithoutTrailingSlashes) {
  const std::string fallback(kDefaultInferenceBaseUrl);
  EXPECT_EQ(fallback, "https://api.replicate.com");
  // Only slashes at the end are cut, so "/api///" keeps its "/api", while "///" shrinks to nothing
  // and counts as unset. Blanks are kept as given, and a value with a byte that is not UTF-8 falls
  // back to the default.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {nullptr, fallback},
      {"", fallback},
      {"/", fallback},
      {"///", fallback},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/api///", "http://127.0.0.1:8123/api"},
      {" http://h ", " http://h "},
      {"http://h/\xff", fallback},
  };
  // A null `const char*` must not be streamed, so the unset case prints a word instead.
  for (const auto& [value, url] : cases) EXPECT_EQ(inference_base_url(value), url) << (value ? value : "(unset)");

  // The environment belongs to the whole process. The variable is removed again before the
  // fallback is checked, which also keeps the address from reaching later tests.
  setenv(kInferenceBaseUrlVariable, "http://127.0.0.1:9/", 1);
  EXPECT_EQ(inference_config_from_environment().base_url, "http://127.0.0.1:9");
  unsetenv(kInferenceBaseUrlVariable);
  EXPECT_EQ(inference_config_from_environment().base_url, fallback);
  const HttpLimits limits = inference_config_from_environment().limits;
  EXPECT_EQ(limits.connect, std::chrono::seconds(30));
  EXPECT_EQ(limits.low_speed_bytes, 1);
  EXPECT_EQ(limits.low_speed_time, std::chrono::seconds(120));
}

TEST(ServicePaths, TakeOnlyIdentifiersOfLettersDigitsUnderscoresAndHyphens) {
  for (const char* id : {"p1", "ufawqhfynnddngldkgtslldrkq", "A-b_9", "-", "_"})
    EXPECT_EQ(prediction_path(id).value(), std::string("/v1/predictions/") + id);
  // The second column is the id as the error quotes it: a newline appears as a backslash and an n,
  // so the message stays on one line, while non-ASCII letters are shown as they are. Slashes, "?",
  // "#" and "%" are refused because they could change which address the request reaches.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "\"\""},
      {"..", "\"..\""},
      {"../files", "\"../files\""},
      {"p1/cancel", "\"p1/cancel\""},
      {"p1?x=1", "\"p1?x=1\""},
      {"p1#x", "\"p1#x\""},
      {"p%2F1", "\"p%2F1\""},
      {"p 1", "\"p 1\""},
      {"p.1", "\"p.1\""},
      {"p\n1", "\"p\\n1\""},
      {"\xc3\xbc", "\"\xc3\xbc\""},
      {"@evil.example", "\"@evil.example\""},
  };
  for (const auto& [id, quoted] : refused) {
    auto path = prediction_path(id);
    ASSERT_FALSE(path.ok()) << id;
    EXPECT_EQ(path.error(), "Invalid prediction id " + quoted + ": only letters, digits, \"_\" and \"-\" are allowed");
  }

  EXPECT_EQ(model_predictions_path("meta/meta-llama-3-70b-instruct").value(),
            "/v1/models/meta/meta-llama-3-70b-instruct/predictions");
  // A dot inside the model name is allowed, unlike in a prediction id, because names such as "3.1"
  // need it.
  EXPECT_EQ(model_predictions_path("meta/meta-llama-3.1-405b-instruct").value(),
            "/v1/models/meta/meta-llama-3.1-405b-instruct/predictions");
  // Exactly one slash with text on both sides is needed. The name may not begin with a dot, which
  // rules out "..", and the owner may not hold a dot at all, so "me.ta/name" fails.
  for (const char* model : {"", "meta", "meta/", "/name", "meta/..", "meta/.x", "../name", "a/b/c", "me.ta/name",
                            "meta/na me", "meta/name?x", "meta/name#x", "meta/n%2e"}) {
    auto path = model_predictions_path(model);
    ASSERT_FALSE(path.ok()) << model;
    EXPECT_THAT(path.error(), StartsWith("Invalid model \"")) << model;
  }
}

TEST(TokenAuthorizationHeader, RefusesControlCharactersWithoutShowingTheToken) {
  EXPECT_EQ(token_authorization_header("r8_abc").value(), "Authorization: Token r8_abc");
  EXPECT_EQ(token_authorization_header("").value(), "Authorization: Token ");
  EXPECT_EQ(token_authorization_header("a\tb").value(), "Authorization: Token a\tb");
  // The first token would end its header line and add a second header. The NUL token passes its
  // length of 10, nine letters and the NUL, or the constructor would stop before it. A tab is the
  // one control character accepted, as checked above.
  for (const std::string& token : std::vector<std::string>{"r8_secret\r\nX-Injected: 1", "r8_secret\n",
                                                           std::string("r8_secret\0", 10), "r8_secret\x7f"}) {
    auto header = token_authorization_header(token);
    ASSERT_FALSE(header.ok());
    // Comparing the whole text, not a part of it, is what proves that no piece of the token is
    // shown.
    EXPECT_EQ(header.error(), "the token holds a control character, which an HTTP header cannot carry");
  }
}

TEST(WithoutSecrets, MasksEveryOccurrenceOfEachNonEmptySecret) {
  // The empty secret in the list must be skipped: an empty search text matches at every position,
  // so replacing it would never make sense of the text.
  EXPECT_EQ(without_secrets("bad token r8_x, again r8_x; hf_y", {"r8_x", "hf_y", ""}), "bad token ***, again ***; ***");
  EXPECT_EQ(without_secrets("nothing here", {""}), "nothing here");
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Posts to the predictions path, the one that replies scripted for `CreatePrediction` answer.
  HttpRequest post_json(std::string body) const {
    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = standin.base_url() + "/v1/predictions";
    request.headers = {"Content-Type: application/json"};
    request.body = std::move(body);
    return request;
  }
  testing::InferenceStandIn standin;
};

TEST_F(HttpClientTest, SendsALargeBodyWithItsLengthAndWithoutExpect) {
  // A body past the size at which the client would ask for 100-continue.
  auto outcome = send_http_request(post_json(R"({"input":{"audio_file":")" + std::string(3 << 20, 'a') + "\"}}"),
                                   HttpLimits{}, CancelToken());
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  EXPECT_EQ(std::get<HttpResponse>(outcome).status, 201);
  const auto seen = standin.requests();
  // Asserted rather than expected, because the lines below index `seen[0]`.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  // The announced length must equal the bytes the server counted, and no Transfer-Encoding may
  // appear: the body goes out with a known size, not in chunks.
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(seen[0].body_size));
  EXPECT_EQ(seen[0].header("Transfer-Encoding"), std::nullopt);
}

TEST_F(HttpClientTest, AStalledReplyEndsAtTheLowSpeedLimit) {
  // The reply is held back for ten minutes, far beyond the one-second limit set below, so only the
  // low-speed rule can end the call this soon.
  standin.script(testing::Operation::CreatePrediction, {0, "", {}, std::chrono::minutes(10)});
  HttpLimits limits;
  limits.low_speed_time = std::chrono::seconds(1);
  auto outcome = send_http_request(post_json("{}"), limits, CancelToken());
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
  const auto& failure = std::get<HttpFailure>(outcome);
  EXPECT_EQ(failure.stage, HttpFailure::Stage::Transfer);
  // The text carries both limits: 1 byte per second is the default left in place, 1 second the
  // value set here.
  EXPECT_THAT(failure.text, StartsWith("Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"));
}

TEST_F(HttpClientTest, CancellingAbortsAWaitingRequest) {
  standin.script(testing::Operation::CreatePrediction, {0, "", {}, std::chrono::minutes(10)});
  CancelToken cancel;
  // The send blocks until it has an outcome, so it runs on a thread of its own. `sent` is declared
  // after `cancel` and is destroyed first; its destructor waits for the thread, so the captured
  // references stay valid even when the assertion below leaves the test early.
  auto sent = std::async(std::launch::async, [&] { return send_http_request(post_json("{}"), HttpLimits{}, cancel); });
  // Cancelling only after the server has seen the request makes sure that a transfer under way is
  // aborted, not one that never began.
  ASSERT_TRUE(standin.wait_for_requests(1, std::chrono::seconds(30)));
  cancel.cancel();
  auto outcome = sent.get();
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
  EXPECT_EQ(std::get<HttpFailure>(outcome).text, "the application is shutting down");
}

TEST_F(HttpClientTest, ABodyThatBreaksOffStillGivesTheStatus) {
  standin.script(testing::Operation::CreatePrediction, {502, R"({"detail":"upstream went away"})",
                                                        testing::ScriptedReply::Fault::CutBody});
  auto outcome = send_http_request(post_json("{}"), HttpLimits{}, CancelToken());
  // A cut body is still a response and not a failure, so that a caller can report the 502;
  // `body_error` tells that the text is incomplete.
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  const auto& response = std::get<HttpResponse>(outcome);
  EXPECT_EQ(response.status, 502);
  ASSERT_TRUE(response.body_error.has_value());
  EXPECT_THAT(*response.body_error, HasSubstr("transfer closed"));
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  HttpRequest request;
  // libcurl can also read local files through this scheme, so the client has to limit the
  // protocols. The error must name the refused one.
  request.url = "file:///etc/hostname";
  auto outcome = send_http_request(request, HttpLimits{}, CancelToken());
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
  EXPECT_THAT(std::get<HttpFailure>(outcome).text, HasSubstr("file"));
}

}  // namespace
}  // namespace kiv
