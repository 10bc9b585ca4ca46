// The pieces every call of a web service shares: reason phrases, the
// x-request-id rule, the Authorization header, the client's behaviour on the
// wire against the inference stand-in, and against servers that misbehave:
// replies past their cap, trickled or missing replies, and addresses that
// would carry a token elsewhere.

#include "core/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <iterator>

#include "testing/fixtures/hostile_server.h"
#include "testing/standins/inference_standin.h"

namespace kiv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(StatusText, GivesTheCodeWithItsStandardReasonPhrase) {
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

TEST(TokenAuthorizationHeader, RefusesControlCharactersWithoutShowingTheToken) {
  EXPECT_EQ(token_authorization_header("r8_abc").value(), "Authorization: Token r8_abc");
  EXPECT_EQ(token_authorization_header("").value(), "Authorization: Token ");
  EXPECT_EQ(token_authorization_header("a\tb").value(), "Authorization: Token a\tb");
  for (const std::string& token : std::vector<std::string>{"r8_secret\r\nX-Injected: 1", "r8_secret\n",
                                                           std::string("r8_secret\0", 10), "r8_secret\x7f"}) {
    auto header = token_authorization_header(token);
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error(), "the token holds a control character, which an HTTP header cannot carry");
  }
}

TEST(WithoutSecrets, MasksEveryOccurrenceOfEachNonEmptySecret) {
  EXPECT_EQ(without_secrets("bad token r8_x, again r8_x; hf_y", {"r8_x", "hf_y", ""}), "bad token ***, again ***; ***");
  EXPECT_EQ(without_secrets("nothing here", {""}), "nothing here");
}

// A body's pieces held as texts; the piece at `failing` cannot be had, and
// `asked` counts the requests for each piece.
struct TextPieces : BodyPieces {
  explicit TextPieces(std::vector<std::string> pieces, std::optional<size_t> failing_piece = std::nullopt)
      : texts(std::move(pieces)), failing(failing_piece), asked(texts.size(), 0) {}
  size_t count() const override { return texts.size(); }
  uint64_t size_of(size_t piece) const override { return texts[piece].size(); }
  Result<std::string_view> bytes(size_t piece) override {
    ++asked[piece];
    if (piece == failing) return err("piece " + std::to_string(piece) + " is gone");
    return std::string_view(texts[piece]);
  }

  std::vector<std::string> texts;
  std::optional<size_t> failing;
  std::vector<int> asked;
};

class HttpClientTest : public ::testing::Test {
 protected:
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
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(seen[0].body_size));
  EXPECT_EQ(seen[0].header("Transfer-Encoding"), std::nullopt);
}

TEST_F(HttpClientTest, ABodyInPiecesGoesOutAsOneBodyOfTheirLength) {
  // Pieces of every size around the client's send buffer, empty ones
  // among them, their bytes telling where each came from.
  std::string text;
  for (int i = 0; text.size() < (size_t(3) << 20); ++i) text += std::to_string(i) + ' ';
  const std::string head = R"({"input":{"audio_file":")", tail = "\"}}";
  std::vector<std::string> pieces = {"", head.substr(0, 3), head.substr(3), ""};
  const size_t sizes[] = {1, 16383, 16384, 16385, 65535, 65536, 65537, 1 << 20};
  for (size_t at = 0, i = 0; at < text.size(); ++i) {
    const size_t size = std::min(sizes[i % std::size(sizes)], text.size() - at);
    pieces.push_back(text.substr(at, size));
    at += size;
    if (i % 3 == 0) pieces.emplace_back();
  }
  pieces.push_back(tail);
  TextPieces body(pieces);
  HttpRequest request = post_json("");
  request.body.reset();
  request.body_pieces = &body;
  auto outcome = send_http_request(request, HttpLimits{}, CancelToken());
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << std::get<HttpFailure>(outcome).text;
  // Each piece is asked for once however many reads it spans, so that a
  // piece kept packed is unpacked once.
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(body.asked[i], 1) << "piece " << i;
  EXPECT_EQ(std::get<HttpResponse>(outcome).status, 201);
  const auto seen = standin.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body_size, head.size() + text.size() + tail.size());
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(seen[0].body_size));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  ASSERT_TRUE(seen[0].json_body.has_value());
  const std::string received = (*seen[0].json_body)["input"]["audio_file"];
  EXPECT_TRUE(received == text) << "first difference at byte "
                                << std::mismatch(received.begin(), received.end(), text.begin(), text.end()).first -
                                       received.begin();
}

TEST_F(HttpClientTest, APieceThatCannotBeHadEndsTheTransferWithItsText) {
  TextPieces body({R"({"input":{"audio_file":")", std::string(1 << 20, 'a'), std::string(1 << 20, 'b'), "\"}}"}, 2);
  HttpRequest request = post_json("");
  request.body.reset();
  request.body_pieces = &body;
  auto outcome = send_http_request(request, HttpLimits{}, CancelToken());
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
  EXPECT_EQ(std::get<HttpFailure>(outcome).stage, HttpFailure::Stage::FileRead);
  EXPECT_EQ(std::get<HttpFailure>(outcome).text, "piece 2 is gone");
  EXPECT_EQ(body.asked[3], 0);
}

TEST_F(HttpClientTest, AStalledReplyEndsAtTheLowSpeedLimit) {
  standin.script(testing::Operation::CreatePrediction, {0, "", {}, std::chrono::minutes(10)});
  HttpLimits limits;
  limits.low_speed_time = std::chrono::seconds(1);
  auto outcome = send_http_request(post_json("{}"), limits, CancelToken());
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
  const auto& failure = std::get<HttpFailure>(outcome);
  EXPECT_EQ(failure.stage, HttpFailure::Stage::Transfer);
  EXPECT_THAT(failure.text, StartsWith("Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"));
}

TEST_F(HttpClientTest, CancellingAbortsAWaitingRequest) {
  standin.script(testing::Operation::CreatePrediction, {0, "", {}, std::chrono::minutes(10)});
  CancelToken cancel;
  auto sent = std::async(std::launch::async, [&] { return send_http_request(post_json("{}"), HttpLimits{}, cancel); });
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
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  const auto& response = std::get<HttpResponse>(outcome);
  EXPECT_EQ(response.status, 502);
  ASSERT_TRUE(response.body_error.has_value());
  EXPECT_THAT(*response.body_error, HasSubstr("transfer closed"));
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  HttpRequest request;
  request.url = "file:///etc/hostname";
  auto outcome = send_http_request(request, HttpLimits{}, CancelToken());
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(outcome));
  EXPECT_THAT(std::get<HttpFailure>(outcome).text, HasSubstr("file"));
}

constexpr const char* kSecret = "r8_hostile_Secret_3e9d";

// An environment variable set for one scope, restored afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

HttpRequest with_secret(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {std::string("Authorization: Token ") + kSecret};
  request.carries_secret = true;
  return request;
}

// The call on a thread of its own, waited for generously; a server that
// holds it past that is stopped so that the test ends all the same.
HttpOutcome send_within(const HttpRequest& request, const HttpLimits& limits, testing::HostileServer& server,
                        bool& ended) {
  auto sent = std::async(std::launch::async, [&] { return send_http_request(request, limits, CancelToken()); });
  ended = sent.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) server.stop();
  return sent.get();
}

std::string failure_text(const HttpOutcome& outcome) {
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) return failure->text;
  const auto& response = std::get<HttpResponse>(outcome);
  return "a reply of status " + std::to_string(response.status) + " with " + std::to_string(response.body.size()) +
         " bytes" + (response.body_error ? " broken off: " + *response.body_error : "");
}

TEST(SecretMayTravel, HttpsOrPlainHttpToTheLoopbackHostLibcurlConnectsTo) {
  const std::pair<const char*, bool> cases[] = {
      // Where the text seems to name this machine but libcurl connects elsewhere.
      {"http://127.0.0.1:8123\\@10.9.9.9:8124/v1/predictions", false},
      {"http://[::1]@192.0.2.10:8080/v1/predictions", false},
      {"http://localhost@10.9.9.9/", false},
      {"http://127.0.0.1:80@10.9.9.9/", false},
      {"http://10.9.9.9#@127.0.0.1/", false},
      {"http://10.9.9.9?@127.0.0.1/", false},
      {"http://10.9.9.9/@127.0.0.1/", false},
      // And the other way round: userinfo before a loopback host.
      {"http://10.9.9.9\\@127.0.0.1:8123/", true},
      {"http://user:password@127.0.0.1:8123/", true},
      {"http://localhost:pw@[::1]:8123/", true},
      // IPv6 literals.
      {"http://[::1]:8123/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::1%25lo]/", true},
      {"http://[::2]/", false},
      {"http://[fe80::1]/", false},
      {"http://[::ffff:10.9.9.9]/", false},
      // Scheme and host in any case.
      {"HTTP://LOCALHOST:8123/", true},
      {"Http://LocalHost/", true},
      {"HTTP://10.9.9.9/", false},
      {"HTTPS://api.replicate.com/v1/files", true},
      {"https://10.9.9.9/", true},
      // The loopback forms, as libcurl reads them.
      {"http://127.0.0.1:8123/v1/files", true},
      {"http://localhost/", true},
      {"http://127.45.3.9/", true},
      {"http://127.1/", true},
      {"http://2130706433/", true},
      {"http://0x7f.0.0.1/", true},
      {"http://%6cocalhost/", true},
      // Other hosts over plain HTTP, and other schemes.
      {"http://0.0.0.0:8123/", false},
      {"http://localhost.example.org/", false},
      {"http://kivaro.localhost/", false},
      {"http://api.replicate.com/v1/files", false},
      {"ftp://localhost/", false},
      {"file:///etc/hostname", false},
      {"not a url", false},
      {"", false},
  };
  HttpLimits limits;
  limits.connect = std::chrono::seconds(2);
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(secret_may_travel(url), allowed) << url;
    if (allowed) continue;
    // Refused before any connection, whatever host it names.
    const auto outcome = send_http_request(with_secret(url), limits, CancelToken());
    const auto* failure = std::get_if<HttpFailure>(&outcome);
    if (!failure) {
      ADD_FAILURE() << url << " was sent: " << failure_text(outcome);
      continue;
    }
    if (std::string_view(url) == "not a url" || std::string_view(url).empty()) continue;
    EXPECT_EQ(failure->stage, HttpFailure::Stage::Refused) << url << ": " << failure->text;
    EXPECT_EQ(failure->text, "the token is only sent over HTTPS or to this machine, not over plain HTTP") << url;
  }
}

TEST(SecretRouting, TheTokenReachesOnlyTheLoopbackServerLibcurlConnectsTo) {
  // `named` is where the URL seems to go; `other` is where another reading
  // of it connects, standing for a host elsewhere.
  testing::HostileServer named, other;
  const std::string n = std::to_string(named.port()), o = std::to_string(other.port());
  enum class Reaches { Nobody, Named, Other };
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> proxy;
    Reaches reaches;
  };
  const Case cases[] = {
      {"a backslash ends the userinfo", "http://127.0.0.1:" + n + "\\@0.0.0.0:" + o + "/v1/predictions", {},
       Reaches::Nobody},
      {"an IPv6 literal as userinfo", "http://[::1]@0.0.0.0:" + o + "/v1/predictions", {}, Reaches::Nobody},
      {"a name that libcurl resolves itself", "http://127.0.0.1:" + n + "\\@kivaro-other.localhost:" + o + "/", {},
       Reaches::Nobody},
      {"a proxy named by the environment", named.origin() + "/v1/predictions", other.origin(), Reaches::Named},
      {"the loopback address", "http://127.0.0.1:" + o + "/v1/files", {}, Reaches::Other},
      {"localhost in capitals", "HTTP://LOCALHOST:" + o + "/v1/files", {}, Reaches::Other},
      {"userinfo before the loopback address", "http://10.9.9.9:" + n + "\\@127.0.0.1:" + o + "/", {},
       Reaches::Other},
      {"a numeric form of the loopback address", "http://2130706433:" + o + "/", {}, Reaches::Other},
  };
  ScopedVariable no_proxy("no_proxy", nullptr), no_proxy_upper("NO_PROXY", nullptr);
  for (const auto& c : cases) {
    const size_t named_before = named.requests_holding(kSecret), other_before = other.requests_holding(kSecret);
    std::optional<ScopedVariable> proxy;
    if (c.proxy) proxy.emplace("http_proxy", c.proxy->c_str());
    bool ended = false;
    const auto outcome = send_within(with_secret(c.url), HttpLimits{}, other, ended);
    EXPECT_TRUE(ended) << c.what;
    const size_t to_named = named.requests_holding(kSecret) - named_before;
    const size_t to_other = other.requests_holding(kSecret) - other_before;
    EXPECT_EQ(to_other, c.reaches == Reaches::Other ? 1u : 0u) << c.what;
    EXPECT_EQ(to_named, c.reaches == Reaches::Named ? 1u : 0u) << c.what;
    if (c.reaches == Reaches::Nobody) {
      const auto* failure = std::get_if<HttpFailure>(&outcome);
      EXPECT_TRUE(failure && failure->stage == HttpFailure::Stage::Refused) << c.what << ": " << failure_text(outcome);
    } else {
      EXPECT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << c.what << ": " << failure_text(outcome);
    }
  }
}

TEST(ReplyCap, ARepliedBodyPastTheCapEndsTheTransferWithItsLimit) {
  testing::HostileServer server;
  const size_t cap = size_t(1) << 20;
  struct Case {
    const char* what;
    testing::HostileReply reply;
    std::optional<std::string> error;  // none: the body arrives whole
  };
  testing::HostileReply failing = testing::json_of_size(cap + 1);
  failing.status = 502;
  const Case cases[] = {
      {"exactly the cap", testing::json_of_size(cap), std::nullopt},
      {"one byte past it", testing::json_of_size(cap + 1), "the reply exceeded 1 MB"},
      {"an error status past it", failing, "the reply exceeded 1 MB"},
      {"2.5 GB", testing::json_of_size(uint64_t(5) << 29), "the reply exceeded 1 MB"},
  };
  for (const auto& c : cases) {
    server.answer(c.reply);
    HttpRequest request = with_secret(server.origin() + "/v1/predictions/p1");
    request.reply.max_bytes = cap;
    bool ended = false;
    const auto outcome = send_within(request, HttpLimits{}, server, ended);
    EXPECT_TRUE(ended) << c.what;
    if (c.error) {
      const auto* failure = std::get_if<HttpFailure>(&outcome);
      EXPECT_TRUE(failure && failure->stage == HttpFailure::Stage::Transfer && failure->text == *c.error)
          << c.what << ": " << failure_text(outcome);
    } else {
      const auto* response = std::get_if<HttpResponse>(&outcome);
      EXPECT_TRUE(response && response->body.size() == cap && !response->body_error)
          << c.what << ": " << failure_text(outcome);
    }
  }
}

TEST(CallDeadline, ATrickledOrMissingReplyEndsAtTheDeadline) {
  testing::HostileReply trickle;
  trickle.kind = testing::HostileReply::Kind::Trickle;
  testing::HostileReply trickled_error = trickle;
  trickled_error.status = 503;
  testing::HostileReply silent;
  silent.kind = testing::HostileReply::Kind::Silent;
  const std::pair<const char*, testing::HostileReply> cases[] = {
      {"a byte every half second, faster than the low-speed limit", trickle},
      {"an error status trickled", trickled_error},
      {"no answer at all", silent},
  };
  HttpLimits limits;
  limits.longest_call = std::chrono::seconds(1);
  for (const auto& [what, reply] : cases) {
    testing::HostileServer server(reply);
    HttpRequest request = with_secret(server.origin() + "/v1/predictions");
    request.method = HttpRequest::Method::Post;
    request.body = "{}";
    bool ended = false;
    const auto outcome = send_within(request, limits, server, ended);
    EXPECT_TRUE(ended) << what;
    EXPECT_EQ(failure_text(outcome), "the request timed out after 1 s") << what;
  }
}

TEST(ExchangeDeadline, TheKindsDeadlinePlusTheBodyAtTheSlowestLineNoLongerThanTheLongestCall) {
  const ReplyLimits prediction{size_t(64) << 20, std::chrono::seconds(300)};
  const ReplyLimits upload{size_t(1) << 20, std::chrono::seconds(120)};
  HttpLimits standard, lowered;
  lowered.longest_call = std::chrono::seconds(2);
  // A 900-s chunk of 16 kHz mono 16-bit WAV: 28,800,000 samples' bytes and its 44-byte header.
  const uint64_t chunk = 900 * 16000 * 2 + 44;
  const std::tuple<const char*, ReplyLimits, uint64_t, HttpLimits, int64_t> cases[] = {
      {"no body", prediction, 0, standard, 300},
      {"a small JSON body takes a second", prediction, 2000, standard, 301},
      {"exactly one second of body", upload, kSlowestSendBytesPerSecond, standard, 121},
      {"a 900-s chunk", upload, chunk, standard, 120 + 1758},
      {"an hour of the same audio in one file", upload, uint64_t(3600) * 16000 * 2, standard, 120 + 7032},
      {"the longest call wins", upload, chunk, lowered, 2},
      {"never none at all", ReplyLimits{1, std::chrono::seconds(0)}, 0, standard, 1},
  };
  for (const auto& [what, reply, bytes, limits, seconds] : cases)
    EXPECT_EQ(exchange_deadline(reply, bytes, limits).count(), seconds) << what;
}

}  // namespace
}  // namespace kiv
